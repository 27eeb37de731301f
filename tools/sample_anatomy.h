#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "split_mix.h"

struct SampleGrid {
    int nx = 48, ny = 56, nz = 44;
};

// The made-up brain every sample image is drawn on.
struct SampleAnatomy {
    SampleGrid grid;
    std::vector<unsigned char> white_matter;       // 1 inside the white-matter ellipsoid, x fastest
    std::vector<std::size_t> white_matter_voxels;  // indices of those voxels, ascending
    std::vector<std::int16_t> atlas;  // tract value 1..48 in the labelled core, 0 elsewhere
    std::vector<std::size_t> seeds;   // for tract value v, the voxel seeds[v - 1]; it has label v
};

std::size_t voxel_index(const SampleGrid& grid, int x, int y, int z);

// Draws the white matter, one seed per tract (left and right tracts mirrored across the midline)
// and the atlas as the nearest-seed parcellation of the labelled core. Throws
// std::invalid_argument when the grid is too small to hold a seed for every tract.
SampleAnatomy make_anatomy(const SampleGrid& grid, SplitMix64& rng);
