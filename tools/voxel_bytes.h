#pragma once

#include <vector>

#include "image_layout.h"

// The voxel bytes of `layout` as they lie in its file: this machine's byte order, or the other one
// when layout.other_byte_order. Throws std::invalid_argument when `values` (or `raw`) does not fill
// the image exactly or the datatype cannot be written from values.
std::vector<unsigned char> voxel_bytes(const ImageLayout& layout);
