#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image_layout.h"

// Where the fields that hostile headers get wrong lie in a NIfTI-1 or ANALYZE 7.5 header.
namespace header_field {
constexpr std::size_t sizeof_hdr = 0;
constexpr std::size_t dim = 40;  // dim[k] at dim + 2 * k
constexpr std::size_t datatype = 70;
constexpr std::size_t bitpix = 72;
constexpr std::size_t vox_offset = 108;
constexpr std::size_t scl_slope = 112;
constexpr std::size_t magic = 344;
}  // namespace header_field

// The bytes of an image as they lie on disk, ready to be spoiled: the header as nifticlib
// writes it (with the extension flag for NIfTI forms) and the voxels.
struct CraftedImage {
    ImageForm form = ImageForm::nii;
    bool other_byte_order = false;
    std::vector<unsigned char> header;
    std::vector<unsigned char> voxels;
};

// A 3 x 2 x 2 float image with every voxel 0.5.
CraftedImage small_image(ImageForm form, bool other_byte_order = false);

// The bytes of the image `layout`, in its form and byte order.
CraftedImage crafted_from(const ImageLayout& layout);

// Writes `value` into the header at `offset`, in the image's own byte order.
template <typename T>
void set_field(CraftedImage& image, std::size_t offset, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (image.other_byte_order) {
        for (std::size_t k = 0; k < sizeof(T) / 2; ++k)
            std::swap(bytes[k], bytes[sizeof(T) - 1 - k]);
    }
    std::memcpy(image.header.data() + offset, bytes, sizeof(T));
}

// Spoilers: one sets the extents dim[0], dim[1], ... in order, the other one header field.
inline std::function<void(CraftedImage&)> dims(std::vector<std::int16_t> values) {
    return [values](CraftedImage& image) {
        for (std::size_t k = 0; k < values.size(); ++k)
            set_field(image, header_field::dim + 2 * k, values[k]);
    };
}

template <typename T>
std::function<void(CraftedImage&)> field(std::size_t offset, T value) {
    return [offset, value](CraftedImage& image) { set_field(image, offset, value); };
}

// Sets the magic, three characters and a NUL (or four NULs, as ANALYZE 7.5 has), and the voxel
// data offset.
inline std::function<void(CraftedImage&)> magic_and_offset(const char* magic, float offset) {
    return [magic, offset](CraftedImage& image) {
        std::memcpy(image.header.data() + header_field::magic, magic, 4);
        set_field(image, header_field::vox_offset, offset);
    };
}

// Writes the image under `base` (a path without extension) in its form and returns the name a
// user gives for it.
std::string write_crafted(const std::string& base, const CraftedImage& image);

// Writes `base`.nii.gz: an image of nx x ny x nz unsigned 8-bit voxels, every one `value`. The
// file is small, as gzip packs such a volume some hundredfold, and the volume is never held here:
// it is written in pieces. Returns its path.
std::string write_uniform_byte_image(const std::string& base, int nx, int ny, int nz,
                                     unsigned char value);
