/*
 * Turns what was given for a cohort run, the bytes of a subject list or table and the image
 * arguments, into the cohort's subjects. cohort_of looks at the bytes first: a subject table goes
 * to parse_subject_table, and everything else to cohort_subjects, which puts the arguments after
 * the list's images and takes an ID from each path. The two helpers that name a subject, for its
 * files and for messages, read only its ID and session.
 */
#include "subjects/cohort_subjects.h"

#include <map>

#include "subjects/subject_list.h"
#include "subjects/subject_table.h"

const char* const plain_list_metric = "FA";

// A leading "ses-" is taken off the session before "_ses-" is put in front, so ID "sub-01" gives
// "sub-01_ses-1" for session "1" and for "ses-1" alike. Two different sessions can therefore share
// a stem, which parse_subject_table refuses.
std::string subject_file_stem(const Subject& subject) {
    if (subject.session.empty()) return subject.id;
    const bool prefixed = subject.session.compare(0, 4, "ses-") == 0 && subject.session.size() > 4;
    return subject.id + "_ses-" + (prefixed ? subject.session.substr(4) : subject.session);
}

std::string subject_name(const Subject& subject) {
    return "subject '" + subject.id + "'" +
           (subject.session.empty() ? "" : " session '" + subject.session + "'");
}

std::vector<Subject> cohort_subjects(const std::string& list_path, const std::string& list_bytes,
                                     const std::vector<std::string>& images, IdRule rule) {
    std::vector<ListedImage> paths;
    if (!list_path.empty()) {
        paths = refusing_subjects([&] { return parse_listed_images(list_path, list_bytes); });
    }
    // An image given as an argument is on no line of the list.
    for (const std::string& image : images) paths.push_back({image, 0});
    // Without a list there is no path to name; a list holding only comments gets the next message
    // instead.
    if (paths.empty() && list_path.empty()) {
        throw BadSubjects("cannot run cohort: no subject image is given");
    }
    if (paths.empty()) {
        throw BadSubjects("cannot run cohort: subject list '" + list_path +
                          "' names no subject image and none is given as an argument");
    }

    std::vector<Subject> subjects;
    std::map<std::string, std::string> path_of_id;
    for (const auto& [path, line] : paths) {
        std::string why_none;
        const std::string id = subject_id_by(rule, path, why_none);
        if (id.empty()) {
            throw BadSubjects("cannot run cohort: subject image '" + path + "' " + why_none);
        }
        if (invalid_utf8_at(id) != std::string::npos) {
            const std::string fault = "the ID '" + utf8_shown(id) + "' of subject image '" +
                                      utf8_shown(path) + "' is not valid UTF-8";
            if (line == 0) throw BadSubjects("cannot run cohort: " + fault);
            throw BadSubjects("cannot read subject list '" + list_path + "': line " +
                              std::to_string(line) + ": " + fault);
        }
        // emplace keeps the first path when the ID is already known, so the message can name both
        // images.
        const auto known = path_of_id.emplace(id, path);
        if (!known.second) {
            throw BadSubjects("cannot run cohort: subject images '" + known.first->second +
                              "' and '" + path + "' have the same ID '" + id + "'");
        }
        // The one image belongs to the single metric cohort_of sets. The session stays unset, as a
        // session found by the bids rule is already part of the ID.
        subjects.push_back({{path}, id});
    }
    return subjects;
}

CohortSubjects cohort_of(const std::string& list_path, const std::string& list_bytes,
                         const std::vector<std::string>& images, IdRule rule, bool rule_given,
                         const std::vector<std::string>& metrics) {
    if (!list_path.empty() && is_subject_table(list_bytes)) {
        if (!images.empty()) {
            throw BadSubjects(
                "cannot run cohort: subject images cannot be added to subject table '" + list_path +
                "', which gives each subject's image for every metric");
        }
        if (rule_given) {
            throw BadSubjects("cannot run cohort: --id-from does not apply to subject table '" +
                              list_path + "', whose id column gives the IDs");
        }
        return parse_subject_table(list_path, list_bytes, metrics);
    }
    // Reached only when the input is no subject table, so there are no columns for the names to
    // choose from.
    if (!metrics.empty()) {
        throw BadSubjects(
            "cannot run cohort: --metrics names the metric columns of a subject table, but " +
            (list_path.empty() ? std::string("no subject table is given")
                               : "subject list '" + list_path + "' is a list of image paths"));
    }
    CohortSubjects cohort;
    cohort.metrics = {plain_list_metric};
    cohort.subjects = cohort_subjects(list_path, list_bytes, images, rule);
    return cohort;
}
