#include "crafted_image.h"

#include "image_writer.h"

CraftedImage crafted_from(const ImageLayout& layout) {
    CraftedImage image;
    image.form = layout.form;
    image.other_byte_order = layout.other_byte_order;
    image.header = nifti_header_bytes(layout);
    image.voxels = voxel_bytes(layout);
    return image;
}

CraftedImage small_image(ImageForm form, bool other_byte_order) {
    ImageLayout layout = float32_image(3, 2, 2, std::vector<float>(12, 0.5f), form);
    layout.other_byte_order = other_byte_order;
    return crafted_from(layout);
}

std::string write_crafted(const std::string& base, const CraftedImage& image) {
    return write_image_bytes(base, image.form, image.header, image.voxels);
}
