#include "fsl_io.h"

#include <nifti1_io.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <vector>

#include "nifti_header_check.h"
#include "regular_file.h"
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
    // The data file's size on disk. A gzip file's content is known only once it has been
    // inflated; its size on disk bounds how much that can be.
    std::uint64_t data_file_size = 0;
    bool data_is_gzip = false;
};

void FslImageCloser::operator()(FslImage* image) const { delete image; }

void NiftiTextFree::operator()(char* text) const { std::free(text); }

namespace {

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
    const NiftiText chosen(nifti_findhdrname(path.c_str()));
    std::cerr << "warning: several image files share the base name of '" << path << "' (" << names
              << "); reading '" << (chosen ? chosen.get() : path.c_str()) << "'" << std::endl;
}

bool ends_with_any_case(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const char c = text[text.size() - tail.size() + k];
        if (std::tolower(static_cast<unsigned char>(c)) != tail[k]) return false;
    }
    return true;
}

// Every file that nifticlib may open for this name: a single file alone, both files of a pair,
// or every candidate of its search for a name without extension.
std::vector<std::string> names_nifticlib_may_open(const std::string& path) {
    std::vector<std::string> names{path};
    const bool single_file =
        ends_with_any_case(path, ".nii") || ends_with_any_case(path, ".nii.gz");
    const bool pair = ends_with_any_case(path, ".hdr") || ends_with_any_case(path, ".hdr.gz") ||
                      ends_with_any_case(path, ".img") || ends_with_any_case(path, ".img.gz");
    const std::string base = base_name(path);
    if (!single_file) {
        for (const char* extension :
             {".hdr", ".hdr.gz", ".img", ".img.gz", ".HDR", ".HDR.GZ", ".IMG", ".IMG.GZ"}) {
            names.push_back(base + extension);
        }
    }
    if (!single_file && !pair) {
        for (const char* extension : {".nii", ".nii.gz", ".NII", ".NII.GZ"}) {
            names.push_back(base + extension);
        }
    }
    return names;
}

// Opening a FIFO would wait for a writer, and a folder or a device is no image.
void refuse_non_regular_files(const std::string& path) {
    if (const auto refused = non_regular_image_file(path)) {
        throw RunError("cannot open image '" + refused->path + "': " + refused->reason);
    }
}

// zlib knows a damaged stream only as an error state on the handle; the byte count alone
// cannot tell it from a file that simply ends early.
std::optional<std::string> gzip_fault(znzptr* file) {
    if (file->withz == 0 || file->zfptr == nullptr) return std::nullopt;
    int error_number = Z_OK;
    std::string message = gzerror(file->zfptr, &error_number);
    if (error_number == Z_OK || error_number == Z_STREAM_END) return std::nullopt;
    // zlib short of memory says nothing about the file; the reader's stage names it.
    if (error_number == Z_MEM_ERROR) throw std::bad_alloc();
    // zlib puts the file's name in front, which every message here already gives.
    const std::string::size_type colon = message.rfind(": ");
    if (colon != std::string::npos) message.erase(0, colon + 2);
    return "damaged gzip data (" + message + ")";
}

std::vector<unsigned char> read_raw_header(const std::string& header_path) {
    znzFile file = znzopen(header_path.c_str(), "rb", nifti_is_gzfile(header_path.c_str()));
    const std::unique_ptr<znzptr, ZnzCloser> closer(file);
    if (file == nullptr) {
        throw RunError("cannot open image " + quoted_with_reason(header_path, errno));
    }
    std::vector<unsigned char> bytes(nifti_header_size);
    const std::size_t got = znzread(bytes.data(), 1, bytes.size(), file);
    if (const auto fault = gzip_fault(file)) {
        throw RunError("cannot open image '" + header_path + "': " + *fault);
    }
    bytes.resize(got > bytes.size() ? 0 : got);
    return bytes;
}

// nifticlib takes many a broken header without complaint and then reads voxels from where the
// header never pointed, so the header is checked first from its raw bytes.
void check_raw_header(const std::string& path) {
    const NiftiText found(nifti_findhdrname(path.c_str()));
    // Without a header file nifticlib's open says why in its own words.
    if (!found) return;
    const std::string header_path = found.get();
    if (const auto reason = not_regular_reason(header_path)) {
        throw RunError("cannot open image '" + header_path + "': " + *reason);
    }
    const std::vector<unsigned char> bytes = read_raw_header(header_path);
    if (const auto fault = nifti_header_fault(bytes.data(), bytes.size())) {
        throw RunError("cannot open image '" + header_path + "': " + *fault);
    }
}

[[noreturn]] void refuse_data(const FslImage& image, const std::string& reason) {
    throw RunError("cannot read image data '" + image.data_path + "': " + reason);
}

void check_gzip_state(const FslImage& image) {
    if (const auto fault = gzip_fault(image.data.get())) refuse_data(image, *fault);
}

}  // namespace

std::optional<NonRegularFile> non_regular_image_file(const std::string& path) {
    for (const std::string& name : names_nifticlib_may_open(path)) {
        if (auto reason = not_regular_reason(name)) return NonRegularFile{name, std::move(*reason)};
    }
    return std::nullopt;
}

FslHandle fsl_open(const std::string& path) {
    check_output_type(path);
    refuse_minc(path);
    refuse_non_regular_files(path);
    check_single_image(path);
    check_raw_header(path);

    nifti_image* header = nullptr;
    znzFile data = nifti_image_open(path.c_str(), "rb", &header);
    FslHandle image(new FslImage);
    image->header.reset(header);
    image->data.reset(data);
    if (!image->header || !image->data) return nullptr;
    image->data_path = image->header->iname != nullptr ? image->header->iname : path;
    struct stat info;
    if (::stat(image->data_path.c_str(), &info) != 0) {
        throw RunError("cannot open image data " + quoted_with_reason(image->data_path, errno));
    }
    image->data_file_size = static_cast<std::uint64_t>(info.st_size);
    image->data_is_gzip = nifti_is_gzfile(image->data_path.c_str()) != 0;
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

namespace {

void check_plain_data_size(const FslImage& image, std::size_t n_bytes) {
    if (image.data_is_gzip) return;
    const std::uint64_t offset = static_cast<std::uint64_t>(image.header->iname_offset);
    const std::uint64_t size = image.data_file_size;
    if (offset > size) {
        refuse_data(image, "the voxel data offset " + std::to_string(offset) +
                               " lies past the end of the file (" + std::to_string(size) +
                               " bytes)");
    }
    if (size - offset < n_bytes) {
        refuse_data(image, "the file ends before the first volume is complete (" +
                               std::to_string(size - offset) + " of " + std::to_string(n_bytes) +
                               " bytes)");
    }
}

void seek_to_voxels(FslImage& image) {
    if (znzseek(image.data.get(), image.header->iname_offset, SEEK_SET) < 0) {
        check_gzip_state(image);
        refuse_data(image, "cannot reach the voxel data at offset " +
                               std::to_string(image.header->iname_offset));
    }
}

[[noreturn]] void refuse_short_volume(const FslImage& image, std::size_t have,
                                      std::size_t n_bytes) {
    refuse_data(image, "the file ends before the first volume is complete (" +
                           std::to_string(have) + " of " + std::to_string(n_bytes) + " bytes)");
}

// A single volume is the whole stream: reading past it makes zlib verify the gzip trailer,
// which catches damage that inflating alone lets through.
void verify_gzip_trailer(FslImage& image) {
    const nifti_image& header = *image.header;
    const bool single_volume =
        header.nvox == static_cast<std::size_t>(header.nx) * header.ny * header.nz;
    if (single_volume && image.data->withz != 0) {
        unsigned char probe = 0;
        znzread(&probe, 1, 1, image.data.get());
        check_gzip_state(image);
    }
}

void to_machine_order(const FslImage& image, unsigned char* bytes, std::size_t n_bytes) {
    const nifti_image& header = *image.header;
    if (header.byteorder != nifti_short_order() && header.swapsize > 1) {
        nifti_swap_Nbytes(n_bytes / static_cast<std::size_t>(header.swapsize), header.swapsize,
                          bytes);
    }
}

}  // namespace

void fsl_read_first_volume(FslImage& image, std::size_t n_bytes, const VolumeRoom& room) {
    check_plain_data_size(image, n_bytes);
    seek_to_voxels(image);
    znzptr* file = image.data.get();

    // A gzip file may hold far less than its header claims. Deflate packs at most 1032 bytes
    // into one, so the first room is what the file can hold at most, and it grows only with
    // data that actually arrive: a small file cannot make the run claim gigabytes.
    constexpr std::uint64_t max_deflate_ratio = 1032;
    constexpr std::size_t read_block = std::size_t{64} << 20;
    const std::uint64_t most_inflated = image.data_file_size * max_deflate_ratio + (1u << 20);
    std::size_t capacity = image.data_is_gzip && most_inflated < n_bytes
                               ? static_cast<std::size_t>(most_inflated)
                               : n_bytes;
    unsigned char* buffer = room(capacity);
    std::size_t have = 0;
    while (have < n_bytes) {
        if (have == capacity) {
            capacity = capacity > n_bytes / 2 ? n_bytes : capacity * 2;
            buffer = room(capacity);
        }
        const std::size_t want = std::min(capacity - have, read_block);
        const std::size_t got = znzread(buffer + have, 1, want, file);
        check_gzip_state(image);
        if (got > want) break;
        have += got;
        if (got < want) break;
    }
    if (have != n_bytes) refuse_short_volume(image, have, n_bytes);
    verify_gzip_trailer(image);
    to_machine_order(image, buffer, n_bytes);
}

void fsl_read_first_volume_in_pieces(FslImage& image, std::size_t n_bytes, std::size_t piece_bytes,
                                     const VolumePiece& take) {
    check_plain_data_size(image, n_bytes);
    seek_to_voxels(image);
    const std::size_t size = std::min(piece_bytes, n_bytes);
    std::vector<float> storage((size + sizeof(float) - 1) / sizeof(float));
    unsigned char* const piece = reinterpret_cast<unsigned char*>(storage.data());
    std::size_t have = 0;
    while (have < n_bytes) {
        const std::size_t want = std::min(size, n_bytes - have);
        const std::size_t got = znzread(piece, 1, want, image.data.get());
        check_gzip_state(image);
        if (got != want) refuse_short_volume(image, got > want ? have : have + got, n_bytes);
        to_machine_order(image, piece, got);
        take(piece, have, got);
        have += got;
    }
    verify_gzip_trailer(image);
}

void fsl_read_first_volume(FslImage& image, void* buffer, std::size_t n_bytes) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    fsl_read_first_volume(image, n_bytes, [bytes](std::size_t) { return bytes; });
}
