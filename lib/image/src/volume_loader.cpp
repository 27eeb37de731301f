#include "image/volume_loader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common/named_stage.h"
#include "common/run_error.h"
#include "fsl_io.h"
#include "image/voxel_decoding.h"

namespace {

// Voxel counts and indices are signed 32-bit throughout the tables' history, so larger
// volumes are refused rather than wrapped.
constexpr std::int64_t max_voxels = (std::int64_t{1} << 31) - 1;

Extents checked_extents(const std::string& path, const ImageHeader& header) {
    const Extents extents{header.nx, header.ny, header.nz};
    if (extents.nx < 1 || extents.ny < 1 || extents.nz < 1) {
        throw RunError("cannot load image '" + path + "': its extents " + extents_text(extents) +
                       " include one below 1");
    }
    const std::int64_t count =
        std::int64_t{extents.nx} * std::int64_t{extents.ny} * std::int64_t{extents.nz};
    if (count > max_voxels) {
        throw RunError("cannot load image '" + path + "': its " + std::to_string(count) +
                       " voxels exceed the limit of 2147483647");
    }
    return extents;
}

}  // namespace

OpenImage::OpenImage(const std::string& path, const ImageOptions& options, ImageReport& report,
                     FileWatcher* watcher)
    : path_(path), image_(fsl_open(path, options, report, watcher)) {
    extents_ = checked_extents(path, header());
    type_ = data_type_of(header());
    if (!is_decodable_type(type_.code)) throw WrongImageFormat(path);
}

const ImageHeader& OpenImage::header() const { return fsl_header_record(*image_); }

VoxelGrid OpenImage::read_all() {
    VoxelGrid grid;
    grid.extents = extents_;
    const std::size_t count = extents_.voxel_count();
    named_stage("read image '" + path_ + "'", [&] {
        // 32-bit voxels are read straight into the grid and decoded in place, so a float image
        // never needs a second copy of its volume.
        const std::size_t width = type_.bits / 8;
        std::vector<unsigned char> raw;
        const bool in_place = width == sizeof(float);
        const VolumeRoom room = [&](std::size_t n_bytes) {
            if (!in_place) {
                raw.resize(n_bytes);
                return raw.data();
            }
            // Room is asked for only as far as the data file can fill it, so a header that
            // claims more than the file holds costs no memory.
            grid.values.resize((n_bytes + sizeof(float) - 1) / sizeof(float));
            return reinterpret_cast<unsigned char*>(grid.values.data());
        };
        fsl_read_first_volume(*image_, count * width, room);
        grid.values.resize(count);
        const unsigned char* bytes =
            in_place ? reinterpret_cast<const unsigned char*>(grid.values.data()) : raw.data();
        decode_voxels(bytes, count, type_, grid.values.data());
    });
    return grid;
}

namespace {

// The voxels of one piece of a volume as stored, in this machine's byte order: voxel
// first + k is at raw + k * width.
struct RawPiece {
    const unsigned char* raw;
    std::size_t first, end;
    std::size_t width;
    const ImageDataType& type;
};

// Bit k set for each of values[0 .. n - 1] that is > 0 (NaN is not), n <= 64. Most words of
// these images hold no positive voxel: sixteen at a time, their comparisons packed into one
// mask, telling so takes no branch per voxel and no chain of shifts.
std::uint64_t positive_bits(const float* values, std::size_t n) {
    std::uint64_t bits = 0;
    std::size_t k = 0;
#ifdef __SSE2__
    const __m128 zero = _mm_setzero_ps();
    const auto four = [&](std::size_t at) {
        return _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(values + at), zero));
    };
    for (; k + 16 <= n; k += 16) {
        const __m128i lower = _mm_packs_epi32(four(k), four(k + 4));
        const __m128i upper = _mm_packs_epi32(four(k + 8), four(k + 12));
        const auto sixteen =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lower, upper)));
        bits |= static_cast<std::uint64_t>(sixteen) << k;
    }
    for (; k + 4 <= n; k += 4) {
        const int mask = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(values + k), zero));
        bits |= static_cast<std::uint64_t>(mask) << k;
    }
#endif
    for (; k < n; ++k) bits |= static_cast<std::uint64_t>(values[k] > 0.0f) << k;
    return bits;
}

// Hands `take` every piece of the first volume of `image`, of `count` voxels of `type`.
// Pieces hold whole 64-voxel words but for the last; each caller decodes only the voxels it
// looks at.
void read_in_pieces(FslImage& image, std::size_t count, const ImageDataType& type,
                    const std::function<void(const RawPiece&)>& take) {
    // Large enough that the decompressor seldom copies its window, small enough to stay in
    // cache while the voxels are taken from it.
    constexpr std::size_t piece_voxels = std::size_t{1} << 16;
    const std::size_t width = type.bits / 8;
    fsl_read_first_volume_in_pieces(
        image, count * width, piece_voxels * width,
        [&](const unsigned char* bytes, std::size_t offset, std::size_t n_bytes) {
            const std::size_t first = offset / width;
            take(RawPiece{bytes, first, first + n_bytes / width, width, type});
        });
}

// Appends to `picked` the values of voxels[next], voxels[next + 1], ... that lie in `piece`,
// advancing `next` past them.
void pick_in_piece(const RawPiece& piece, const std::vector<std::uint32_t>& voxels,
                   std::size_t& next, std::vector<float>& picked) {
    const std::size_t end = static_cast<std::size_t>(
        std::lower_bound(voxels.begin() + static_cast<std::ptrdiff_t>(next), voxels.end(),
                         piece.end) -
        voxels.begin());
    const std::size_t from = picked.size();
    picked.resize(from + (end - next));
    float* into = picked.data() + from;
    // Unscaled floats are their own values: one copy of four bytes each, no call, in a loop
    // of nothing else.
    if (is_plain_float(piece.type)) {
        for (std::size_t j = next; j < end; ++j, ++into) {
            std::memcpy(into, piece.raw + (voxels[j] - piece.first) * sizeof(float), sizeof(float));
        }
    } else {
        for (std::size_t j = next; j < end; ++j, ++into) {
            decode_voxels(piece.raw + (voxels[j] - piece.first) * piece.width, 1, piece.type, into);
        }
    }
    next = end;
}

// Hands `take` each 64-voxel word of `piece` (the last may be shorter): the storage index of its
// first voxel, the bits of its voxels > 0 and its values, decoded where they are not unscaled
// floats, which are their own values and are read where they lie.
template <typename Take>
void for_each_word(const RawPiece& piece, const Take& take) {
    const float* in_place =
        is_plain_float(piece.type) ? reinterpret_cast<const float*>(piece.raw) : nullptr;
    float decoded[64];
    for (std::size_t word = piece.first; word < piece.end; word += 64) {
        const std::size_t n = std::min<std::size_t>(64, piece.end - word);
        const float* word_values = decoded;
        if (in_place != nullptr) {
            word_values = in_place + (word - piece.first);
        } else {
            decode_voxels(piece.raw + (word - piece.first) * piece.width, n, piece.type, decoded);
        }
        take(word, positive_bits(word_values, n), word_values);
    }
}

// Adds the voxels > 0 of `piece` to `kept`: their presence bits and their values.
void keep_positive_voxels(const RawPiece& piece, SparseVolume& kept) {
    // Grown as the data arrive, so a header that claims more than the file holds costs no
    // memory.
    kept.present.resize((piece.end + 63) / 64);
    for_each_word(piece, [&](std::size_t word, std::uint64_t bits, const float* values) {
        kept.present[word / 64] = bits;
        for (; bits != 0; bits &= bits - 1) kept.values.push_back(values[__builtin_ctzll(bits)]);
    });
}

// Appends to `voxels` the storage indices of the voxels > 0 of `piece`.
void keep_positive_indices(const RawPiece& piece, std::vector<std::uint32_t>& voxels) {
    for_each_word(piece, [&](std::size_t word, std::uint64_t bits, const float*) {
        for (; bits != 0; bits &= bits - 1) {
            voxels.push_back(static_cast<std::uint32_t>(word) +
                             static_cast<std::uint32_t>(__builtin_ctzll(bits)));
        }
    });
}

[[noreturn]] void refuse_voxel_outside(const std::string& path) {
    throw RunError("cannot load image '" + path + "': a requested voxel lies outside it");
}

}  // namespace

std::vector<float> OpenImage::read_voxels_at(const std::vector<std::uint32_t>& voxels) {
    std::vector<float> picked;
    named_stage("read image '" + path_ + "'", [&] {
        picked.reserve(voxels.size());
        std::size_t next = 0;
        read_in_pieces(*image_, extents_.voxel_count(), type_,
                       [&](const RawPiece& piece) { pick_in_piece(piece, voxels, next, picked); });
    });
    if (picked.size() != voxels.size()) {
        refuse_voxel_outside(path_);
    }
    return picked;
}

SparseVolume OpenImage::read_positive_voxels() {
    SparseVolume volume;
    volume.extents = extents_;
    named_stage("read image '" + path_ + "'", [&] {
        read_in_pieces(*image_, extents_.voxel_count(), type_,
                       [&](const RawPiece& piece) { keep_positive_voxels(piece, volume); });
    });
    return volume;
}

std::vector<std::uint32_t> OpenImage::read_positive_voxel_indices() {
    std::vector<std::uint32_t> voxels;
    named_stage("read image '" + path_ + "'", [&] {
        // Room for a skeleton of up to a sixteenth of the grid, some fourfold what the field's
        // skeletons hold, within 16 MiB: only the part filled is ever touched, so the vector is
        // neither copied as it grows nor faulted in twice over.
        constexpr std::size_t most_reserved = std::size_t{1} << 22;
        voxels.reserve(std::min(extents_.voxel_count() / 16, most_reserved));
        read_in_pieces(*image_, extents_.voxel_count(), type_,
                       [&](const RawPiece& piece) { keep_positive_indices(piece, voxels); });
    });
    return voxels;
}

void OpenImage::read_stored_volume(void* buffer, std::size_t n_bytes) {
    fsl_read_first_volume(*image_, buffer, n_bytes);
}

void OpenImage::read_rest_for_watcher() { fsl_read_rest_for_watcher(*image_); }
