/*
 * Reports a row whose count is not above zero, NaN included.
 */
#include "common/roi_stat.h"

namespace roi {

void report_if_empty(const std::string& label, const RoiStat& stat, TableReport& report) {
    if (!(stat.n_voxels > 0.0f)) report.empty_row(label);
}

}  // namespace roi
