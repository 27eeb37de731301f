#include "crafted_image.h"

#include <nifti1.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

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

namespace {

struct GzipCloser {
    void operator()(gzFile_s* file) const { gzclose(file); }
};

}  // namespace

std::string write_uniform_byte_image(const std::string& base, int nx, int ny, int nz,
                                     unsigned char value) {
    CraftedImage image = small_image(ImageForm::nii_gz);
    dims({3, static_cast<std::int16_t>(nx), static_cast<std::int16_t>(ny),
          static_cast<std::int16_t>(nz)})(image);
    set_field<std::int16_t>(image, header_field::datatype, DT_UINT8);
    set_field<std::int16_t>(image, header_field::bitpix, 8);

    const std::string path = base + ".nii.gz";
    std::unique_ptr<gzFile_s, GzipCloser> file(gzopen(path.c_str(), "wb1"));
    if (!file) throw std::runtime_error("cannot write '" + path + "'");
    const std::vector<unsigned char> slice(static_cast<std::size_t>(nx) * ny, value);
    bool written =
        gzwrite(file.get(), image.header.data(), static_cast<unsigned>(image.header.size())) ==
        static_cast<int>(image.header.size());
    for (int z = 0; z < nz && written; ++z) {
        written = gzwrite(file.get(), slice.data(), static_cast<unsigned>(slice.size())) ==
                  static_cast<int>(slice.size());
    }
    if (!written || gzclose(file.release()) != Z_OK) {
        throw std::runtime_error("cannot write '" + path + "'");
    }
    return path;
}
