/*
 * Stops a run whose images differ in grid size, with an error that names both files and their
 * extents.
 */
#include "image/grid_extents.h"

#include "run_error.h"

namespace {

std::string extents_text(const VoxelGrid& grid) {
    return std::to_string(grid.nx) + " x " + std::to_string(grid.ny) + " x " +
           std::to_string(grid.nz);
}

}  // namespace

void check_same_extents(const std::string& what, const std::string& path, const VoxelGrid& grid,
                        const std::string& reference_what, const std::string& reference_path,
                        const VoxelGrid& reference) {
    // Each axis must match exactly: 20 x 24 x 18 against 24 x 20 x 18 fails, though both hold 8640
    // voxels.
    if (grid.nx == reference.nx && grid.ny == reference.ny && grid.nz == reference.nz) return;
    throw RunError("cannot use " + what + " '" + path + "': its extents " + extents_text(grid) +
                   " differ from those of " + reference_what + " '" + reference_path + "' (" +
                   extents_text(reference) + ")");
}
