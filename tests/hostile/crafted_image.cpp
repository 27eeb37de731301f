#include "crafted_image.h"

#include "image_writer.h"

CraftedImage small_image(ImageForm form, bool other_byte_order) {
    ImageLayout layout = float32_image(3, 2, 2, std::vector<float>(12, 0.5f), form);
    layout.other_byte_order = other_byte_order;
    CraftedImage image;
    image.form = form;
    image.other_byte_order = other_byte_order;
    image.header = nifti_header_bytes(layout);
    image.voxels = voxel_bytes(layout);
    return image;
}

std::string write_crafted(const std::string& base, const CraftedImage& image) {
    const bool gzip = image.form == ImageForm::nii_gz || image.form == ImageForm::pair_gz;
    if (image.form == ImageForm::nii || image.form == ImageForm::nii_gz) {
        std::vector<unsigned char> bytes = image.header;
        bytes.insert(bytes.end(), image.voxels.begin(), image.voxels.end());
        write_bytes(image_path(base, image.form), bytes, gzip);
    } else {
        write_bytes(image_path(base, image.form), image.header, gzip);
        write_bytes(data_path(base, image.form), image.voxels, gzip);
    }
    return image_path(base, image.form);
}
