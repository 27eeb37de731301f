#pragma once

#include <string>
#include <vector>

#include "cohort/subject_id.h"
#include "common/run_error.h"

struct Subject {
    std::string image_path;  // of the cohort's first metric
    std::string id;          // names the subject's output files and its group table row
    // The images of the cohort's other metrics, in its metric order.
    std::vector<std::string> more_images = {};
};

// The image of `subject` for metric `metric` of its cohort (0: image_path).
inline const std::string& metric_image(const Subject& subject, std::size_t metric) {
    return metric == 0 ? subject.image_path : subject.more_images[metric - 1];
}

// The one metric of a cohort given by a plain list, as its records name it.
extern const char* const plain_list_metric;  // "FA"

// A cohort as it was given: its metrics, and its subjects with an image for each.
struct CohortSubjects {
    std::vector<std::string> metrics;  // plain_list_metric alone for a plain list
    // From a subject table: each metric's tables go to a folder of its own, and the long group
    // table beside them.
    bool from_table = false;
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
// (none when it is empty), whose bytes `list_bytes` were read from it (parse_subject_list),
// then `images`. Throws BadSubjects, before anything else is read, when the list is refused,
// when there is no subject, when an image gives an empty ID, or when two images give the same
// ID, since their output files would overwrite each other.
std::vector<Subject> cohort_subjects(const std::string& list_path, const std::string& list_bytes,
                                     const std::vector<std::string>& images,
                                     IdRule rule = IdRule::name);

// The cohort of `list_bytes`, read from `list_path` (none when empty), and `images`: a subject
// table (is_subject_table, parse_subject_table), which must come alone, without `images` and
// with the IDs it gives (`rule` IdRule::name), or else cohort_subjects with the metric FA.
// Throws BadSubjects as those do.
CohortSubjects cohort_of(const std::string& list_path, const std::string& list_bytes,
                         const std::vector<std::string>& images, IdRule rule, bool rule_given);
