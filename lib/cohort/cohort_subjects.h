#pragma once

#include <string>
#include <vector>

struct Subject {
    std::string image_path;
    std::string id;  // names the subject's output files and its group table row
};

// The subjects of a cohort in the order given: those of the subject list at `list_path` first
// (none when it is empty), whose bytes `list_bytes` were read from it (parse_subject_list),
// then `images`. Throws RunError, before anything else is read, when the list is refused, when
// there is no subject, when an image gives an empty ID, or when two images give the same ID,
// since their output files would overwrite each other.
std::vector<Subject> cohort_subjects(const std::string& list_path, const std::string& list_bytes,
                                     const std::vector<std::string>& images);
