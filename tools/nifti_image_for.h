#pragma once

#include <vector>

#include "image_layout.h"
#include "nifti_image_ptr.h"

// A nifticlib image with the grid, datatype, scaling and file type of `layout`, holding a copy of
// `native_voxels` (this machine's byte order) or no data when it is empty.
NiftiImagePtr nifti_image_for(const ImageLayout& layout,
                              const std::vector<unsigned char>& native_voxels = {});
