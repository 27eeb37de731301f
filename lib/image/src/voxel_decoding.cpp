#include "image/voxel_decoding.h"

#include <nifti1.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Slope 1 with intercept 0, which many tools write for unscaled data, changes no value that the
// tables can tell apart: an integer's double is exact, and a float's only -0 (to +0) and a
// signalling NaN (to quiet) would change, neither of which is > 0 or matches a look-up value.
bool is_scaled(const ImageDataType& type) {
    const bool identity = type.scl_slope == 1.0f && type.scl_inter == 0.0f;
    return std::isfinite(type.scl_slope) && type.scl_slope != 0.0f && !identity;
}

template <typename Stored>
void decode_as(const unsigned char* raw, std::size_t count, const ImageDataType& type,
               float* values) {
    const bool scaled = is_scaled(type);
    const double slope = type.scl_slope;
    const double intercept = type.scl_inter;
    Stored stored;
    if (!scaled) {
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&stored, raw + i * sizeof(Stored), sizeof(Stored));
            values[i] = static_cast<float>(stored);
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(&stored, raw + i * sizeof(Stored), sizeof(Stored));
        values[i] = static_cast<float>(slope * static_cast<double>(stored) + intercept);
    }
}

}  // namespace

bool is_decodable_type(int datatype) {
    switch (datatype) {
        case DT_UINT8:
        case DT_INT8:
        case DT_INT16:
        case DT_UINT16:
        case DT_INT32:
        case DT_UINT32:
        case DT_FLOAT32:
            return true;
        default:
            return false;
    }
}

bool is_plain_float(const ImageDataType& type) {
    return type.code == DT_FLOAT32 && !is_scaled(type);
}

void decode_voxels(const unsigned char* raw, std::size_t count, const ImageDataType& type,
                   float* values) {
    // Unscaled floats are already what the grid holds: read into it, they stay where they are.
    if (is_plain_float(type)) {
        if (raw != reinterpret_cast<const unsigned char*>(values)) {
            std::memcpy(values, raw, count * sizeof(float));
        }
        return;
    }
    switch (type.code) {
        case DT_UINT8:
            return decode_as<std::uint8_t>(raw, count, type, values);
        case DT_INT8:
            return decode_as<std::int8_t>(raw, count, type, values);
        case DT_INT16:
            return decode_as<std::int16_t>(raw, count, type, values);
        case DT_UINT16:
            return decode_as<std::uint16_t>(raw, count, type, values);
        case DT_INT32:
            return decode_as<std::int32_t>(raw, count, type, values);
        case DT_UINT32:
            return decode_as<std::uint32_t>(raw, count, type, values);
        case DT_FLOAT32:
            return decode_as<float>(raw, count, type, values);
        default:
            return;
    }
}
