#pragma once

#include <cstddef>
#include <vector>

#include "image/image_header.h"

// Whether voxels of this NIfTI-1 data type can be turned into single-precision values:
// the 8-, 16- and 32-bit integer types, signed and unsigned, and 32-bit float.
bool is_decodable_type(int datatype);

// Whether voxels of this type decode to their own bits: 32-bit floats without scaling, or with
// slope 1 and intercept 0.
bool is_plain_float(const ImageDataType& type);

// Turns `count` voxels of `raw` (in this machine's byte order) into single-precision values:
// integers become their values, floats keep their bits. When the slope is finite and non-zero,
// and not 1 with intercept 0, each value becomes slope * stored + intercept, computed in double
// and rounded once.
// `datatype` must be decodable. `raw` may be the same memory as `values` for 32-bit types.
void decode_voxels(const unsigned char* raw, std::size_t count, const ImageDataType& type,
                   float* values);
