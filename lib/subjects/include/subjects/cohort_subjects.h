#pragma once

#include <string>
#include <vector>

#include "common/run_error.h"
#include "subjects/subject_id.h"

struct Subject {
    // One per metric of its cohort, in the cohort's metric order. A subject table's empty cell
    // leaves a metric's image empty: that metric was not acquired for the subject, and is
    // neither read nor tabled.
    std::vector<std::string> images;
    std::string id;  // names the subject's output files and its group table row
    // Its session, empty when it has none; a subject is the pair of its ID and its session.
    std::string session = {};
    // Its cells of the cohort's carried columns, in their order.
    std::vector<std::string> carried = {};
};

// The image of `subject` for metric `metric` of its cohort.
inline const std::string& metric_image(const Subject& subject, std::size_t metric) {
    return subject.images[metric];
}

// Whether the subject's image of metric `metric` was acquired (metric_image).
inline bool acquired(const Subject& subject, std::size_t metric) {
    return !metric_image(subject, metric).empty();
}

// What names the subject's per-subject tables: its ID, followed by "_ses-LABEL" when it has a
// session, LABEL being the session without a leading "ses-" (BIDS writes "ses-01" in its
// session_id columns, "01" in its file names).
std::string subject_file_stem(const Subject& subject);

// How the subject is named on the console: "subject 'ID'", or "subject 'ID' session 'S'".
std::string subject_name(const Subject& subject);

// The one metric of a cohort given by a plain list, as its records name it.
extern const char* const plain_list_metric;  // "FA"

// A cohort as it was given: its metrics, and its subjects with an image for each.
struct CohortSubjects {
    std::vector<std::string> metrics;  // plain_list_metric alone for a plain list
    // From a subject table: each metric's tables go to a folder of its own, and the long group
    // table beside them.
    bool from_table = false;
    // The columns of a subject table that are carried into the group tables beside the ID, in
    // this order: "session" and "site" where the table has them, then the others that are no
    // metric, named as the header names them.
    std::vector<std::string> carried;
    bool has_sessions = false;  // carried[0] is "session"
    bool has_sites = false;     // "site" is carried, after any session
    std::vector<Subject> subjects;
};

// A cohort that cannot be run as it was given: a bad subject list or table, no subject, IDs
// that cannot be told apart. Its text is the one line to print.
struct BadSubjects : RunError {
    using RunError::RunError;
};

// What `read` returns, with a RunError it throws, which refuses the cohort's list or table,
// thrown as BadSubjects.
template <typename Read>
auto refusing_subjects(const Read& read) -> decltype(read()) {
    try {
        return read();
    } catch (const BadSubjects&) {
        throw;
    } catch (const RunError& error) {
        throw BadSubjects(error.what());
    }
}

// The subjects of a cohort in the order given: those of the subject list at `list_path` first
// (none when it is empty), whose bytes `list_bytes` were read from it (parse_listed_images),
// then `images`. Throws BadSubjects, before anything else is read, when the list is refused,
// when there is no subject, when an image gives an empty ID, or when two images give the same
// ID, since their output files would overwrite each other.
std::vector<Subject> cohort_subjects(const std::string& list_path, const std::string& list_bytes,
                                     const std::vector<std::string>& images,
                                     IdRule rule = IdRule::name);

// The cohort of `list_bytes`, read from `list_path` (none when empty), and `images`: a subject
// table (is_subject_table, parse_subject_table with `metrics`), which must come alone, without
// `images` and with the IDs it gives (`rule` IdRule::name), or else cohort_subjects with the
// metric FA, for which `metrics` must be empty. Throws BadSubjects as those do.
CohortSubjects cohort_of(const std::string& list_path, const std::string& list_bytes,
                         const std::vector<std::string>& images, IdRule rule, bool rule_given,
                         const std::vector<std::string>& metrics = {});
