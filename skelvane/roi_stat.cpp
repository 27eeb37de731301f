/*
 * Warns when a mean had no voxels; a NaN count warns too.
 */
#include "roi_stat.h"

#include <iostream>

void report_if_empty(const RoiStat& stat) {
    if (!(stat.n_voxels > 0.0f)) std::cerr << "No values were found for this track" << std::endl;
}
