#pragma once

#include <string>
#include <vector>

#include "json_records.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"

// The parts of a subject's record that the run journal, provenance.json and the listing share:
// resume reads the first two, so each part must read the same in either.

// The subject's image of each metric, in the cohort's order; none for a metric not acquired.
inline std::vector<ImageEntry> subject_images(const std::vector<std::string>& metrics,
                                              const Subject& subject) {
    std::vector<ImageEntry> images;
    for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
        ImageEntry image{metrics[metric], std::nullopt};
        if (acquired(subject, metric)) image.path = metric_image(subject, metric);
        images.push_back(std::move(image));
    }
    return images;
}

inline std::vector<FileEntry> table_entries(const std::vector<WrittenTable>& tables) {
    std::vector<FileEntry> entries;
    for (const WrittenTable& table : tables) {
        entries.push_back({table.path, table.digest.size, table.digest.sha256});
    }
    return entries;
}
