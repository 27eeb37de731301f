#include "fsl_io.h"

#include <nifti1_io.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "run_error.h"

struct NiftiImageDeleter {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

struct ZnzCloser {
    void operator()(znzptr* file) const {
        znzFile handle = file;
        znzclose(handle);
    }
};

struct FslImage {
    std::unique_ptr<nifti_image, NiftiImageDeleter> header;
    std::unique_ptr<znzptr, ZnzCloser> data;
    std::string data_path;
};

void FslImageCloser::operator()(FslImage* image) const { delete image; }

namespace {

struct MallocFree {
    void operator()(char* text) const { std::free(text); }
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// nifticlib reads, but the image tools' convention is that opening any image needs a valid
// output type, so a misconfigured environment is caught on the first image and not later.
void check_output_type(const std::string& path) {
    static const char* const legal[] = {"NIFTI", "NIFTI_GZ", "NIFTI_PAIR", "NIFTI_PAIR_GZ"};
    const char* value = std::getenv("FSLOUTPUTTYPE");
    if (value != nullptr) {
        for (const char* name : legal) {
            if (std::string(value) == name) return;
        }
    }
    const std::string found =
        value == nullptr ? "it is unset" : "it is '" + std::string(value) + "'";
    throw RunError("cannot open image '" + path +
                   "': FSLOUTPUTTYPE must be NIFTI, NIFTI_GZ, NIFTI_PAIR or NIFTI_PAIR_GZ (" +
                   found + ")");
}

void refuse_minc(const std::string& path) {
    if (ends_with(path, ".mnc") || ends_with(path, ".mnc.gz")) {
        throw RunError("cannot open image '" + path + "': MINC images are not supported");
    }
}

std::string base_name(const std::string& path) {
    for (const char* extension : {".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img"}) {
        if (ends_with(path, extension))
            return path.substr(0, path.size() - std::string(extension).size());
    }
    return path;
}

// Several images under one base name make a bare name ambiguous; nifticlib silently takes the
// first it finds, so the user is told which one that is.
void check_single_image(const std::string& path) {
    const std::string base = base_name(path);
    std::vector<std::string> found;
    for (const char* extension : {".nii", ".nii.gz", ".hdr", ".hdr.gz"}) {
        if (file_exists(base + extension)) found.push_back(base + extension);
    }
    if (found.size() < 2) return;
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
    if (std::getenv("FSLMULTIFILEQUIT") != nullptr) {
        throw RunError("cannot open image '" + path +
                       "': several image files share its base name (" + names +
                       ") and FSLMULTIFILEQUIT is set");
    }
    const std::unique_ptr<char, MallocFree> chosen(nifti_findhdrname(path.c_str()));
    std::cerr << "warning: several image files share the base name of '" << path << "' (" << names
              << "); reading '" << (chosen ? chosen.get() : path.c_str()) << "'" << std::endl;
}

[[noreturn]] void refuse_data(const FslImage& image, const std::string& reason) {
    throw RunError("cannot read image data '" + image.data_path + "': " + reason);
}

// zlib knows a damaged stream only as an error state on the handle; the byte count alone
// cannot tell it from a file that simply ends early.
void check_gzip_state(const FslImage& image) {
    znzptr* file = image.data.get();
    if (file->withz == 0 || file->zfptr == nullptr) return;
    int error_number = Z_OK;
    const char* message = gzerror(file->zfptr, &error_number);
    if (error_number != Z_OK && error_number != Z_STREAM_END) {
        refuse_data(image, std::string("damaged gzip data (") + message + ")");
    }
}

}  // namespace

FslHandle fsl_open(const std::string& path) {
    check_output_type(path);
    refuse_minc(path);
    check_single_image(path);

    nifti_image* header = nullptr;
    znzFile data = nifti_image_open(path.c_str(), "rb", &header);
    FslHandle image(new FslImage);
    image->header.reset(header);
    image->data.reset(data);
    if (!image->header || !image->data) return nullptr;
    image->data_path = image->header->iname != nullptr ? image->header->iname : path;
    return image;
}

FslDims fsl_get_dim(const FslImage* image) {
    if (image == nullptr) throw RunError("Error:: FslGetDim: Null pointer passed for FSLIO");
    const nifti_image& header = *image->header;
    return FslDims{header.nx, header.ny, header.nz, header.nt};
}

FslDataType fsl_get_data_type(const FslImage& image) {
    const nifti_image& header = *image.header;
    return FslDataType{header.datatype, static_cast<unsigned>(header.nbyper) * 8u, header.scl_slope,
                       header.scl_inter};
}

const std::string& fsl_data_path(const FslImage& image) { return image.data_path; }

void fsl_read_first_volume(FslImage& image, void* buffer, std::size_t n_bytes) {
    const nifti_image& header = *image.header;
    znzptr* file = image.data.get();
    if (znzseek(file, header.iname_offset, SEEK_SET) < 0) {
        check_gzip_state(image);
        refuse_data(image,
                    "cannot reach the voxel data at offset " + std::to_string(header.iname_offset));
    }
    const std::size_t got = znzread(buffer, 1, n_bytes, file);
    check_gzip_state(image);
    if (got != n_bytes) {
        refuse_data(image, "the file ends before the first volume is complete (" +
                               std::to_string(got > n_bytes ? 0 : got) + " of " +
                               std::to_string(n_bytes) + " bytes)");
    }
    // A single volume is the whole stream: reading past it makes zlib verify the gzip
    // trailer, which catches damage that inflating alone lets through.
    const bool single_volume =
        header.nvox == static_cast<std::size_t>(header.nx) * header.ny * header.nz;
    if (single_volume && file->withz != 0) {
        unsigned char probe = 0;
        znzread(&probe, 1, 1, file);
        check_gzip_state(image);
    }
    if (header.byteorder != nifti_short_order() && header.swapsize > 1) {
        nifti_swap_Nbytes(n_bytes / static_cast<std::size_t>(header.swapsize), header.swapsize,
                          buffer);
    }
}
