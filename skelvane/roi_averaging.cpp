/*
 * Averages a subject's positive values over the whole skeleton, or over the skeleton voxels whose
 * atlas value equals one region's. The grids are read at the subject's storage index, so they must
 * share its extents. Sums are floats that round at each addition, so the loop order, z fastest, is
 * part of the result.
 */
#include "roi_averaging.h"

namespace {

RoiStat finish(float sum, float n_voxels) {
    // The division comes first: an empty region yields 0/0, whose NaN the table writes.
    const RoiStat stat{sum / n_voxels, n_voxels};
    report_if_empty(stat);
    return stat;
}

}  // namespace

RoiStat average_skeleton_fa(const VoxelGrid& skeleton, const VoxelGrid& subject, int nx, int ny,
                            int nz) {
    float sum = 0.0f;
    float n_voxels = 0.0f;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (int z = 0; z < nz; ++z) {
                const std::size_t i = voxel_index(subject, x, y, z);
                if (skeleton.values[i] > 0.0f && subject.values[i] > 0.0f) {
                    sum += subject.values[i];
                    n_voxels += 1.0f;
                }
            }
        }
    }
    return finish(sum, n_voxels);
}

RoiStat average_tract_fa(std::int32_t value, const VoxelGrid& atlas, const VoxelGrid& skeleton,
                         const VoxelGrid& subject, int nx, int ny, int nz) {
    // The atlas holds floats, so the look-up value is rounded to one before comparing: 16777217
    // would match 16777216.
    const float target = static_cast<float>(value);
    float sum = 0.0f;
    float n_voxels = 0.0f;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (int z = 0; z < nz; ++z) {
                const std::size_t i = voxel_index(subject, x, y, z);
                // NaN fails these comparisons, so such a voxel stays out.
                if (atlas.values[i] == target && subject.values[i] > 0.0f &&
                    skeleton.values[i] > 0.0f) {
                    sum += subject.values[i];
                    n_voxels += 1.0f;
                }
            }
        }
    }
    return finish(sum, n_voxels);
}
