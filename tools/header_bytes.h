#pragma once

#include <vector>

#include "image_layout.h"

// What write_image puts in front of the voxel data of `layout`, in its byte order: the 348-byte
// header built by nifticlib followed, for NIfTI forms, by the 4-byte extension flag (zero).
// A .nii header points at its voxels at offset 352, a pair's at 0. Meant for crafting damaged
// files together with voxel_bytes and write_bytes.
std::vector<unsigned char> nifti_header_bytes(const ImageLayout& layout);
