#pragma once

#include <cstddef>

#include "image_layout.h"

// The number of voxels of every volume together; throws std::invalid_argument when a dimension
// is below 1.
std::size_t voxel_count(const ImageLayout& layout);

// The bytes of one voxel of `datatype`; throws std::invalid_argument when nifticlib does not know
// the code.
int bytes_per_voxel(int datatype);
