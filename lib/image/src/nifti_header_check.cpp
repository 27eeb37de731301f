#include "nifti_header_check.h"

#include <nifti1_io.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Field offsets of the NIfTI-1 header, which ANALYZE 7.5 shares for these fields.
constexpr std::size_t sizeof_hdr_at = 0;
constexpr std::size_t dim_at = 40;
constexpr std::size_t datatype_at = 70;
constexpr std::size_t vox_offset_at = 108;
constexpr std::size_t magic_at = 344;

struct RawFields {
    const unsigned char* bytes;
    bool swapped;

    template <typename T>
    T at(std::size_t offset) const {
        unsigned char copy[sizeof(T)];
        std::memcpy(copy, bytes + offset, sizeof(T));
        if (swapped) {
            for (std::size_t k = 0; k < sizeof(T) / 2; ++k)
                std::swap(copy[k], copy[sizeof(T) - 1 - k]);
        }
        T value;
        std::memcpy(&value, copy, sizeof(T));
        return value;
    }
    std::int16_t dim(int k) const {
        return at<std::int16_t>(dim_at + 2 * static_cast<std::size_t>(k));
    }
};

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool has_single_file_magic(const unsigned char* bytes) {
    return std::memcmp(bytes + magic_at, "n+1", 4) == 0;
}

// The extents past the third count volumes and more; nifticlib reads an extent of 0 there as
// 1, and the loader reads the first volume only.
int least_extent(int k) { return k <= 3 ? 1 : 0; }

// The extent as nifticlib counts it.
std::uint64_t counted_extent(const RawFields& fields, int k) {
    return static_cast<std::uint64_t>(std::max<int>(fields.dim(k), 1));
}

std::string extents_text(const RawFields& fields) {
    std::string text;
    for (int k = 1; k <= fields.dim(0); ++k) {
        text += (k > 1 ? " x " : "") + std::to_string(fields.dim(k));
    }
    return text;
}

std::optional<std::string> extents_fault(const RawFields& fields) {
    const int n_dims = fields.dim(0);
    if (n_dims < 1 || n_dims > 7) {
        return "dim[0] is " + std::to_string(n_dims) + ", not 1 to 7";
    }
    for (int k = 1; k <= n_dims; ++k) {
        if (fields.dim(k) < least_extent(k)) {
            return "extent " + std::to_string(k) + " is " + std::to_string(fields.dim(k)) +
                   ", not " + std::to_string(least_extent(k)) + " or more";
        }
    }
    return std::nullopt;
}

// The voxel width is the data type's, as nifticlib's nifti_convert_nhdr2nim takes it; bitpix
// is never read.
std::optional<std::string> type_fault(const RawFields& fields, int& bytes_per_voxel) {
    const int datatype = fields.at<std::int16_t>(datatype_at);
    int swap_size = 0;
    bytes_per_voxel = 0;
    nifti_datatype_sizes(datatype, &bytes_per_voxel, &swap_size);
    if (bytes_per_voxel == 0)
        return "data type " + std::to_string(datatype) + " is not a readable NIfTI-1 data type";
    return std::nullopt;
}

// Every size nifticlib derives from the extents must be countable in 64 bits.
std::optional<std::string> size_fault(const RawFields& fields, int bytes_per_voxel) {
    std::uint64_t total = static_cast<std::uint64_t>(bytes_per_voxel);
    const std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    for (int k = 1; k <= fields.dim(0); ++k) {
        const std::uint64_t extent = counted_extent(fields, k);
        if (total > limit / extent) {
            return "its extents " + extents_text(fields) + " hold more bytes than can be counted";
        }
        total *= extent;
    }
    return std::nullopt;
}

std::optional<std::string> offset_fault(const RawFields& fields, bool single_file_magic) {
    const float offset = fields.at<float>(vox_offset_at);
    const std::string text = "the voxel data offset " + number_text(offset);
    if (!std::isfinite(offset)) return text + " is not a number of bytes";
    if (offset < 0.0f) return text + " is negative";
    if (single_file_magic && offset < static_cast<float>(nifti_header_size)) {
        return text + " lies inside the header";
    }
    if (static_cast<double>(offset) > std::numeric_limits<std::int32_t>::max()) {
        return text + " is beyond the 2147483647 bytes an offset can reach";
    }
    return std::nullopt;
}

// The byte of a single file where nifticlib's nifti_convert_nhdr2nim starts the voxel data: the
// offset cut to whole bytes, moved to the end of the header when a NIfTI-1 single-file magic
// (any version) points before it, and taken as it is under any other magic, 0 included. A
// start before the end of the extension flag reads header bytes as voxels, and nifticlib says
// nothing about it. Needs an offset that offset_fault let through.
std::optional<std::string> data_start_fault(const RawFields& fields, HeaderFile file) {
    if (file != HeaderFile::single_file) return std::nullopt;
    struct {
        char magic[4];
    } magic;
    std::memcpy(magic.magic, fields.bytes + magic_at, sizeof magic.magic);
    int start = static_cast<int>(fields.at<float>(vox_offset_at));
    if (NIFTI_VERSION(magic) != 0 && NIFTI_ONEFILE(magic)) {
        start = std::max(start, static_cast<int>(nifti_header_size));
    }
    if (start >= static_cast<int>(nifti_single_file_header_size)) return std::nullopt;
    return "its voxel data would start at byte " + std::to_string(start) + ", inside the " +
           std::to_string(nifti_single_file_header_size) + " bytes of header and extension flag";
}

}  // namespace

std::optional<std::string> nifti_header_fault(const unsigned char* bytes, std::size_t size,
                                              HeaderFile file) {
    if (size == 0) return std::string("the file is empty");
    if (size < nifti_header_size) {
        return "the file holds only " + std::to_string(size) + " bytes, fewer than the " +
               std::to_string(nifti_header_size) + " of a header";
    }
    const std::int32_t expected = static_cast<std::int32_t>(nifti_header_size);
    RawFields fields{bytes, false};
    const RawFields swapped{bytes, true};
    if (fields.at<std::int32_t>(sizeof_hdr_at) != expected) {
        if (swapped.at<std::int32_t>(sizeof_hdr_at) == expected) {
            fields = swapped;
        } else {
            // The size is wrong in both orders; the dimension count shows, as it does to
            // nifticlib, in which order the header was most likely written.
            const auto plausible = [](const RawFields& order) {
                return order.dim(0) >= 1 && order.dim(0) <= 7;
            };
            const RawFields& order = !plausible(fields) && plausible(swapped) ? swapped : fields;
            return "header size is " + std::to_string(order.at<std::int32_t>(sizeof_hdr_at)) +
                   ", not " + std::to_string(nifti_header_size);
        }
    }
    if (auto fault = extents_fault(fields)) return fault;
    int bytes_per_voxel = 0;
    if (auto fault = type_fault(fields, bytes_per_voxel)) return fault;
    if (auto fault = size_fault(fields, bytes_per_voxel)) return fault;
    if (auto fault = offset_fault(fields, has_single_file_magic(bytes))) return fault;
    return data_start_fault(fields, file);
}
