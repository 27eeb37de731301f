#include "image_writer.h"

#include <nifti1_io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "nifti_image_for.h"

namespace {

struct ZnzClose {
    void operator()(znzptr* file) const { Xznzclose(&file); }
};
using ZnzPtr = std::unique_ptr<znzptr, ZnzClose>;

std::string last_reason() {
    return errno != 0 ? std::strerror(errno) : "nifticlib could not write it";
}

// gzip output is only complete once closed, so closing is where a full disk shows up.
void close_checked(ZnzPtr file, const std::string& path) {
    errno = 0;
    znzFile raw = file.release();
    if (Xznzclose(&raw) != 0) throw ImageWriteError(path, last_reason());
}

// nifticlib reports a file it cannot open with its own line on standard error and no reason;
// opening each file first gives the caller errno's reason and leaves standard error alone.
void check_writable(const std::string& path) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) throw ImageWriteError(path, last_reason());
    std::fclose(file);
}

bool is_gzip(ImageForm form) { return form == ImageForm::nii_gz || form == ImageForm::pair_gz; }

void write_native(const std::string& base, const ImageLayout& layout,
                  const std::vector<unsigned char>& voxels) {
    const NiftiImagePtr image = nifti_image_for(layout, voxels);
    const std::string path = image_path(base, layout.form);
    if (nifti_set_filenames(image.get(), path.c_str(), 0, 1) != 0)
        throw ImageWriteError(path, "nifticlib rejects the file name");
    check_writable(path);
    check_writable(data_path(base, layout.form));
    errno = 0;
    // Asking for the data file to be left open is the only way to learn whether the write
    // worked: nifti_image_write itself returns nothing.
    ZnzPtr file(nifti_image_write_hdr_img(image.get(), 3, "wb"));
    if (!file) throw ImageWriteError(path, last_reason());
    close_checked(std::move(file), data_path(base, layout.form));
}

}  // namespace

std::string write_image(const std::string& base, const ImageLayout& layout) {
    const std::vector<unsigned char> voxels = voxel_bytes(layout);
    if (layout.other_byte_order) {
        write_image_bytes(base, layout.form, nifti_header_bytes(layout), voxels);
    } else {
        write_native(base, layout, voxels);
    }
    return image_path(base, layout.form);
}

std::string write_image_bytes(const std::string& base, ImageForm form,
                              const std::vector<unsigned char>& header,
                              const std::vector<unsigned char>& voxels) {
    const bool gzip = is_gzip(form);
    if (form == ImageForm::nii || form == ImageForm::nii_gz) {
        std::vector<unsigned char> bytes = header;
        bytes.insert(bytes.end(), voxels.begin(), voxels.end());
        write_bytes(image_path(base, form), bytes, gzip);
    } else {
        write_bytes(image_path(base, form), header, gzip);
        write_bytes(data_path(base, form), voxels, gzip);
    }
    return image_path(base, form);
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes, bool gzip) {
    errno = 0;
    ZnzPtr file(znzopen(path.c_str(), "wb", gzip ? 1 : 0));
    if (!file) throw ImageWriteError(path, last_reason());
    if (!bytes.empty() && znzwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw ImageWriteError(path, last_reason());
    close_checked(std::move(file), path);
}
