#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "digest/input_files.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"

// The parts of a subject's record that the run journal and provenance.json share: resume
// reads both, so each part must read the same in either.

// The subject's image of each metric, by metric name; null for a metric not acquired.
inline nlohmann::ordered_json subject_images_json(const std::vector<std::string>& metrics,
                                                  const Subject& subject) {
    nlohmann::ordered_json images = nlohmann::ordered_json::object();
    for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
        if (acquired(subject, metric)) {
            images[metrics[metric]] = metric_image(subject, metric);
        } else {
            images[metrics[metric]] = nullptr;
        }
    }
    return images;
}

inline nlohmann::ordered_json file_json(const std::string& file, const FileDigest& digest) {
    return {{"file", file}, {"size", digest.size}, {"sha256", digest.sha256}};
}

// One input file as the run's inputs list it: an input whose file could not be read has null
// size and sha256 and an error member.
inline nlohmann::ordered_json input_json(const InputFile& input) {
    nlohmann::ordered_json record = {
        {"role", input.role}, {"path", input.path}, {"file", input.file}};
    if (input.digest.error.empty()) {
        record["size"] = input.digest.size;
        record["sha256"] = input.digest.sha256;
    } else {
        record["size"] = nullptr;
        record["sha256"] = nullptr;
        record["error"] = input.digest.error;
    }
    return record;
}

inline nlohmann::ordered_json tables_json(const std::vector<WrittenTable>& tables) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const WrittenTable& table : tables) records.push_back(file_json(table.path, table.digest));
    return records;
}
