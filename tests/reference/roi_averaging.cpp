#include "roi_averaging.h"

#include <ostream>

namespace {

// One full pass in the reference visiting order, x outermost and z innermost, adding the
// subject's value at every voxel that `qualifies` in single precision in that order.
template <typename Qualifies>
RoiStat average_where(const VoxelGrid& subject, int nx, int ny, int nz, std::ostream& warnings,
                      Qualifies qualifies) {
    float sum = 0.0f;
    float n_voxels = 0.0f;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (int z = 0; z < nz; ++z) {
                const std::size_t i = voxel_index(subject, x, y, z);
                if (qualifies(i)) {
                    sum += subject.values[i];
                    n_voxels += 1.0f;
                }
            }
        }
    }
    // The division comes first: an empty region yields 0/0, whose NaN the table writes.
    const RoiStat stat{sum / n_voxels, n_voxels};
    // The line skelvane_exe has always written for an empty row.
    if (!(n_voxels > 0.0f)) warnings << "No values were found for this track" << std::endl;
    return stat;
}

}  // namespace

RoiStat average_skeleton_fa(const VoxelGrid& skeleton, const VoxelGrid& subject, int nx, int ny,
                            int nz, std::ostream& warnings) {
    return average_where(subject, nx, ny, nz, warnings, [&](std::size_t i) {
        return skeleton.values[i] > 0.0f && subject.values[i] > 0.0f;
    });
}

RoiStat average_tract_fa(std::int32_t value, const VoxelGrid& atlas, const VoxelGrid& skeleton,
                         const VoxelGrid& subject, int nx, int ny, int nz, std::ostream& warnings) {
    const float target = static_cast<float>(value);
    return average_where(subject, nx, ny, nz, warnings, [&](std::size_t i) {
        return atlas.values[i] == target && subject.values[i] > 0.0f && skeleton.values[i] > 0.0f;
    });
}
