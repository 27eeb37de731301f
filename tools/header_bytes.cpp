/*
 * Turns an ImageLayout into the bytes of its header, or of a complete single file carrying
 * extensions, without touching the disk. nifticlib builds the header from an image that holds no
 * voxels, and the offset, byte swap and extension flag are applied to the copy afterwards. The
 * variant with extensions starts from that result, overwrites its offset and flag, then appends
 * the extensions and the voxel bytes.
 */
#include "header_bytes.h"

#include <nifti1_io.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "nifti_image_for.h"
#include "voxel_bytes.h"

std::vector<unsigned char> nifti_header_bytes(const ImageLayout& layout) {
    const NiftiImagePtr image = nifti_image_for(layout);
    nifti_1_header header = nifti_convert_nim2nhdr(image.get());
    const bool single_file = layout.form == ImageForm::nii || layout.form == ImageForm::nii_gz;
    const bool is_nifti = layout.form != ImageForm::analyze_pair;
    // nifticlib fills in the offset only when it writes; 352 is what its writer uses.
    header.vox_offset = single_file ? 352.0f : 0.0f;
    // Swapping follows the offset, so that vox_offset is reversed along with the other fields.
    if (layout.other_byte_order) swap_nifti_header(&header, is_nifti ? 1 : 0);

    std::vector<unsigned char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (is_nifti) bytes.resize(bytes.size() + 4, 0);
    return bytes;
}

std::vector<unsigned char> image_bytes_with_extensions(const ImageLayout& layout,
                                                       std::size_t n_extensions) {
    if (layout.form != ImageForm::nii && layout.form != ImageForm::nii_gz) {
        throw std::invalid_argument("extensions are written into single files only");
    }
    constexpr std::size_t extension_size = 16;
    // Two extensions, for example, put the voxels at 348 + 4 + 32 = 384.
    const std::size_t offset = sizeof(nifti_1_header) + 4 + n_extensions * extension_size;
    const float stored_offset = static_cast<float>(offset);
    // A float holds 24 significant bits; these offsets are multiples of 16, so each one up to 2^28
    // is exact.
    if (static_cast<double>(stored_offset) != static_cast<double>(offset)) {
        throw std::invalid_argument("a voxel offset of " + std::to_string(offset) +
                                    " bytes cannot be stored exactly");
    }
    ImageLayout native = layout;
    // The offset and extension words below are copied in native order, so the header must match
    // them.
    native.other_byte_order = false;
    std::vector<unsigned char> bytes = nifti_header_bytes(native);
    std::memcpy(bytes.data() + offsetof(nifti_1_header, vox_offset), &stored_offset,
                sizeof stored_offset);
    bytes[sizeof(nifti_1_header)] = 1;  // the extension flag: extensions follow

    const std::int32_t extension[4] = {static_cast<std::int32_t>(extension_size),
                                       NIFTI_ECODE_COMMENT, 0, 0};
    unsigned char one[extension_size];
    std::memcpy(one, extension, sizeof one);
    bytes.reserve(offset + voxel_bytes(native).size());
    for (std::size_t k = 0; k < n_extensions; ++k) bytes.insert(bytes.end(), one, one + sizeof one);
    const std::vector<unsigned char> voxels = voxel_bytes(native);
    bytes.insert(bytes.end(), voxels.begin(), voxels.end());
    return bytes;
}
