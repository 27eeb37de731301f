#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cohort/cohort_subjects.h"
#include "cohort/subject_run.h"

// The parts of a subject's record that the run journal and provenance.json share: resume
// reads both, so each part must read the same in either.

// The subject's image of each metric, by metric name.
inline nlohmann::ordered_json subject_images_json(const std::vector<std::string>& metrics,
                                                  const Subject& subject) {
    nlohmann::ordered_json images = nlohmann::ordered_json::object();
    for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
        images[metrics[metric]] = metric_image(subject, metric);
    }
    return images;
}

inline nlohmann::ordered_json file_json(const std::string& file, const FileDigest& digest) {
    return {{"file", file}, {"size", digest.size}, {"sha256", digest.sha256}};
}

inline nlohmann::ordered_json tables_json(const std::vector<WrittenTable>& tables) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const WrittenTable& table : tables) records.push_back(file_json(table.path, table.digest));
    return records;
}
