#pragma once

#include <cstddef>
#include <vector>

#include "image_layout.h"

// What write_image puts in front of the voxel data of `layout`, in its byte order: the 348-byte
// header built by nifticlib followed, for NIfTI forms, by the 4-byte extension flag (zero).
// A .nii header points at its voxels at offset 352, a pair's at 0. Meant for crafting damaged
// files together with voxel_bytes and write_bytes.
std::vector<unsigned char> nifti_header_bytes(const ImageLayout& layout);

// The bytes of the single file (.nii or .nii.gz, uncompressed here) of `layout` with
// `n_extensions` comment extensions of 16 bytes each between its header and its voxels, which
// start right after them. nifticlib reads extensions at a cost that grows with the square of
// their count, so a few compressed kilobytes of them stall it for hours. Throws
// std::invalid_argument when `layout` is no single file or the offset cannot be stored exactly.
std::vector<unsigned char> image_bytes_with_extensions(const ImageLayout& layout,
                                                       std::size_t n_extensions);
