#include "common/roi_stat.h"

#include <ostream>

namespace roi {

void report_if_empty(const RoiStat& stat, std::ostream& warnings) {
    if (!(stat.n_voxels > 0.0f)) warnings << "No values were found for this track" << std::endl;
}

}  // namespace roi
