#pragma once

#include <vector>

#include "image_spec.h"
#include "nifti_image_ptr.h"

// A nifticlib image with the grid, datatype, scaling and file type of `spec`, holding a copy of
// `native_voxels` (this machine's byte order) or no data when it is empty.
NiftiImagePtr nifti_image_for(const ImageSpec& spec,
                              const std::vector<unsigned char>& native_voxels = {});
