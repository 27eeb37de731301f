#include "header_bytes.h"

#include <cstring>

#include "nifti_image_for.h"

std::vector<unsigned char> nifti_header_bytes(const ImageLayout& layout) {
    const NiftiImagePtr image = nifti_image_for(layout);
    nifti_1_header header = nifti_convert_nim2nhdr(image.get());
    const bool single_file = layout.form == ImageForm::nii || layout.form == ImageForm::nii_gz;
    const bool is_nifti = layout.form != ImageForm::analyze_pair;
    // nifticlib fills in the offset only when it writes; 352 is what its writer uses.
    header.vox_offset = single_file ? 352.0f : 0.0f;
    if (layout.other_byte_order) swap_nifti_header(&header, is_nifti ? 1 : 0);

    std::vector<unsigned char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (is_nifti) bytes.resize(bytes.size() + 4, 0);
    return bytes;
}
