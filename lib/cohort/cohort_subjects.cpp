/*
 * Joins the subjects of a list with the images given beside it into one ordered cohort, list
 * first, and gives each an ID taken from its path. The first problem found refuses the whole
 * cohort, so a caller never gets part of one.
 */
#include "cohort/cohort_subjects.h"

#include <map>

#include "cohort/subject_id.h"
#include "cohort/subject_list.h"
#include "common/run_error.h"

std::vector<Subject> cohort_subjects(const std::string& list_path, const std::string& list_bytes,
                                     const std::vector<std::string>& images) {
    std::vector<std::string> paths;
    if (!list_path.empty()) paths = parse_subject_list(list_path, list_bytes);
    paths.insert(paths.end(), images.begin(), images.end());
    if (paths.empty() && list_path.empty()) {
        throw RunError("cannot run cohort: no subject image is given");
    }
    if (paths.empty()) {
        throw RunError("cannot run cohort: subject list '" + list_path +
                       "' names no subject image and none is given as an argument");
    }

    std::vector<Subject> subjects;
    std::map<std::string, std::string> path_of_id;
    for (const std::string& path : paths) {
        const std::string id = subject_id(path);
        if (id.empty()) {
            throw RunError("cannot run cohort: subject image '" + path +
                           "' has no file name to take its ID from");
        }
        // emplace leaves an ID that is already there untouched, so known.first still holds the
        // earlier path for the message. The same path given twice, say in the list and as an
        // argument, is refused here too.
        const auto known = path_of_id.emplace(id, path);
        if (!known.second) {
            throw RunError("cannot run cohort: subject images '" + known.first->second + "' and '" +
                           path + "' have the same ID '" + id + "'");
        }
        subjects.push_back({path, id});
    }
    return subjects;
}
