#pragma once

#include <vector>

#include "label_table.h"
#include "roi_stat.h"
#include "voxel_grid.h"

struct SubjectRoiStats {
    RoiStat skeleton;              // the whole skeleton
    std::vector<RoiStat> regions;  // one per look-up entry 1 .. n_labels - 1, in look-up order
};

// Every average of a subject's table from one pass over the grids, equal to the bit to
// average_skeleton_fa and to average_tract_fa for each entry, without their messages. The
// grids must share their extents.
SubjectRoiStats compute_roi_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                  const VoxelGrid& subject, const LabelTable& table);
