#pragma once

#include <string>

#include "image/voxel_grid.h"

// The first volume of the image at `path` as nifticlib reads it, through zlib for gzip files,
// decoded as the image library decodes: the reference that the library's reading through ISA-L
// is compared with. nifticlib reads every volume and turns stored floats that are not finite
// into 0, so only images without such voxels compare. Throws RunError when nifticlib cannot
// read the image or its data type is not decodable.
VoxelGrid read_through_zlib(const std::string& path);
