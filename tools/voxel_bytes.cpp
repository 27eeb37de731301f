#include "voxel_bytes.h"

#include <nifti1_io.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "voxel_count.h"

namespace {

// Out-of-range values are clamped rather than wrapped so that a test asking for 300 in a uint8
// image gets the nearest thing it can have, not a surprise 44.
template <typename Int>
Int to_integer(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);
    const double low = static_cast<double>(std::numeric_limits<Int>::min());
    const double high = static_cast<double>(std::numeric_limits<Int>::max());
    if (rounded <= low) return std::numeric_limits<Int>::min();
    // For 64-bit types `high` rounds up to 2^63 or 2^64, which is itself out of range.
    if (rounded >= high) return std::numeric_limits<Int>::max();
    return static_cast<Int>(rounded);
}

template <typename T>
void put(unsigned char* out, T value) {
    std::memcpy(out, &value, sizeof value);
}

void encode(int datatype, double value, unsigned char* out) {
    switch (datatype) {
        case DT_UINT8:
            return put(out, to_integer<std::uint8_t>(value));
        case DT_INT8:
            return put(out, to_integer<std::int8_t>(value));
        case DT_INT16:
            return put(out, to_integer<std::int16_t>(value));
        case DT_UINT16:
            return put(out, to_integer<std::uint16_t>(value));
        case DT_INT32:
            return put(out, to_integer<std::int32_t>(value));
        case DT_UINT32:
            return put(out, to_integer<std::uint32_t>(value));
        case DT_INT64:
            return put(out, to_integer<std::int64_t>(value));
        case DT_UINT64:
            return put(out, to_integer<std::uint64_t>(value));
        case DT_FLOAT32:
            return put(out, static_cast<float>(value));
        case DT_FLOAT64:
            return put(out, value);
        case DT_COMPLEX64:
            put(out, static_cast<float>(value));
            return put(out + sizeof(float), 0.0f);
        case DT_COMPLEX128:
            put(out, value);
            return put(out + sizeof(double), 0.0);
        case DT_RGB24:
        case DT_RGBA32: {
            const std::uint8_t colour = to_integer<std::uint8_t>(value);
            out[0] = out[1] = out[2] = colour;
            if (datatype == DT_RGBA32) out[3] = 255;
            return;
        }
        default:
            // FLOAT128 and COMPLEX256 hold long doubles whose padding bytes are unspecified,
            // which would make files differ from run to run: those come through `raw`.
            throw std::invalid_argument("datatype " + std::to_string(datatype) +
                                        " is written from raw bytes only");
    }
}

}  // namespace

std::vector<unsigned char> voxel_bytes(const ImageLayout& layout) {
    const std::size_t count = voxel_count(layout);
    const int nbyper = bytes_per_voxel(layout.datatype);
    const std::size_t size = count * static_cast<std::size_t>(nbyper);

    std::vector<unsigned char> bytes;
    if (!layout.raw.empty()) {
        if (layout.raw.size() != size)
            throw std::invalid_argument("raw holds " + std::to_string(layout.raw.size()) +
                                        " bytes, the image needs " + std::to_string(size));
        bytes = layout.raw;
    } else {
        if (layout.values.size() != count)
            throw std::invalid_argument("values hold " + std::to_string(layout.values.size()) +
                                        " voxels, the image has " + std::to_string(count));
        bytes.resize(size);
        for (std::size_t i = 0; i < count; ++i)
            encode(layout.datatype, layout.values[i], bytes.data() + i * nbyper);
    }

    if (layout.other_byte_order) {
        int unused = 0;
        int swapsize = 0;
        nifti_datatype_sizes(layout.datatype, &unused, &swapsize);
        // Colour types have swapsize 0: their bytes have no order to reverse.
        if (swapsize > 1)
            nifti_swap_Nbytes(size / static_cast<std::size_t>(swapsize), swapsize, bytes.data());
    }
    return bytes;
}
