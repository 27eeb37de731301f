#pragma once

#include <string>

#include "roi_maps.h"

// The whole ROI table of both maps: the header, then one row per label of `averages` in its
// byte-wise order, with that label's voxel count from `voxel_counts`.
std::string combined_table_text(const LabelValues& averages, const LabelValues& voxel_counts);

// Replaces the file at `path` with the combined table (or writes it into a character device or
// a FIFO with a reader; open_table_destination), announcing on standard output when a file is
// already there. Throws RunError naming the path and the reason when the table cannot be
// written, before the announcement when the output is unsuitable; the old file, if any, is
// then left as it was.
void create_subj_table(const std::string& path, const LabelValues& averages,
                       const LabelValues& voxel_counts);
