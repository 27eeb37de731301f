#include "fsl_io.h"

#include <fcntl.h>
#include <nifti1_io.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/regular_file.h"
#include "common/run_error.h"
#include "image/gzip_stream.h"
#include "image/image_errors.h"
#include "image/image_name.h"
#include "nifti_header_check.h"

namespace {

// A file of an image that exists but cannot be read as one; its message names it.
// The errno of a call that failed on it is kept, 0 for a file of the wrong kind.
struct RefusedFile : SystemCallError {
    RefusedFile(const std::string& file, const std::string& reason)
        : SystemCallError("cannot open image '" + file + "': " + reason, 0), path(file) {}
    RefusedFile(const std::string& file, int number)
        : SystemCallError("cannot open image '" + file + "': " + std::strerror(number), number),
          path(file) {}
    std::string path;
};

// One file of an image, read from its descriptor from its first byte on, every byte shown to
// the watcher, if any, as it is read.
class RawFile {
  public:
    RawFile(FileDescriptor fd, FileWatcher* watcher, const std::string& path)
        : fd_(std::move(fd)), watcher_(watcher) {
        if (watcher_ != nullptr) watcher_->start_file(path);
    }

    // Up to `n_bytes`, fewer only at the end of the file or on a read error.
    std::size_t read(unsigned char* into, std::size_t n_bytes) {
        std::size_t have = 0;
        while (have < n_bytes && !ended_) {
            const std::size_t want = std::min<std::size_t>(n_bytes - have, std::size_t{1} << 30);
            const ssize_t got = ::read(fd_.fd, into + have, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error_ = errno;
            if (got <= 0) {
                ended_ = true;
                break;
            }
            if (watcher_ != nullptr) watcher_->take(into + have, static_cast<std::size_t>(got));
            have += static_cast<std::size_t>(got);
        }
        return have;
    }

    // Passes over `n_bytes`: read through when they are watched.
    bool skip(std::uint64_t n_bytes) {
        if (watcher_ == nullptr) return ::lseek(fd_.fd, static_cast<off_t>(n_bytes), SEEK_CUR) >= 0;
        std::vector<unsigned char> block(std::min<std::uint64_t>(n_bytes, std::uint64_t{1} << 20));
        for (std::uint64_t left = n_bytes; left > 0;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            const std::size_t got = read(block.data(), want);
            left -= got;
            if (got < want) break;
        }
        return error_ == 0;
    }

    // Reads the file to its end for the watcher, which then has all of it.
    void read_to_end() {
        if (watcher_ == nullptr) return;
        // Mostly nothing is left, so no megabyte is taken from the heap for it per image.
        unsigned char block[std::size_t{64} << 10];
        while (read(block, sizeof block) == sizeof block) {
        }
        if (error_ == 0) watcher_->end_file();
        watcher_ = nullptr;
    }

    int error() const { return error_; }

  private:
    FileDescriptor fd_;
    FileWatcher* watcher_;
    bool ended_ = false;
    int error_ = 0;
};

// One image file read from its descriptor, plainly or, when its name ends in .gz, as gzip data
// inflated by ISA-L, as nifticlib's znzlib reads it through zlib.
class ImageStream {
  public:
    ImageStream() = default;
    ImageStream(const std::string& path, FileDescriptor fd, FileWatcher* watcher)
        : file_(std::make_unique<RawFile>(std::move(fd), watcher, path)) {
        if (!is_compressed_name(path)) return;
        RawFile* const file = file_.get();
        gzip_ = std::make_unique<GzipStream>(
            [file](unsigned char* into, std::size_t n) { return file->read(into, n); });
    }

    bool is_gzip() const { return gzip_ != nullptr; }

    // Up to `n_bytes`, fewer only at the end of the data or on a fault.
    std::size_t read(void* into, std::size_t n_bytes) {
        unsigned char* bytes = static_cast<unsigned char*>(into);
        const std::size_t got = gzip_ ? gzip_->read(bytes, n_bytes) : file_->read(bytes, n_bytes);
        position_ += got;
        return got;
    }

    // Only forward: the data lie past what was read.
    bool seek(std::uint64_t offset) {
        if (offset < position_) return false;
        const std::uint64_t ahead = offset - position_;
        if (gzip_) {
            // As zlib's, a seek past the end succeeds; the read after it finds nothing.
            position_ += gzip_->skip(ahead);
            return true;
        }
        if (!file_->skip(ahead)) return false;
        position_ = offset;
        return true;
    }

    // See GzipStream::inflate_whole; nothing for a plain file. The volume is read to its end
    // and the trailer then (verify_gzip_trailer), so the member is checked as it is given.
    void inflate_whole(std::uint64_t content_bytes, std::uint64_t file_bytes) {
        if (gzip_) {
            gzip_->inflate_whole(content_bytes, file_bytes, GzipStream::WholeCheck::as_given);
        }
    }

    // The next `n_bytes` where they lie, passed over, when the stream holds them in one piece;
    // nothing otherwise.
    unsigned char* read_in_place(std::size_t n_bytes) {
        unsigned char* const bytes = gzip_ ? gzip_->content_in_place(n_bytes) : nullptr;
        if (bytes != nullptr) position_ += n_bytes;
        return bytes;
    }

    void read_to_end() {
        if (file_) file_->read_to_end();
    }

    // The errno of the read that failed, or 0.
    int error_number() const { return file_ ? file_->error() : 0; }

    // Why the data could not be read as far as they go, or nothing. The byte count alone
    // cannot tell a damaged stream from a file that simply ends early.
    std::optional<std::string> fault() const {
        if (!file_) return std::nullopt;
        // zlib names a read error of a gzip file as damage to its data too.
        if (file_->error() != 0) {
            const std::string reason = std::strerror(file_->error());
            if (gzip_) return "damaged gzip data (" + reason + ")";
            return reason;
        }
        if (gzip_ && gzip_->fault()) return "damaged gzip data (" + *gzip_->fault() + ")";
        return std::nullopt;
    }

  private:
    std::unique_ptr<RawFile> file_;
    std::unique_ptr<GzipStream> gzip_;
    std::uint64_t position_ = 0;
};

// A file among an image's, opened for reading and known to be a regular file.
struct OpenedFile {
    std::string path;
    FileDescriptor fd;
    std::uint64_t size = 0;
};

// Opens `path` without waiting for a FIFO's writer and looks at what it is through the
// descriptor, so that nothing can be swapped in between. Nothing when it does not exist.
std::optional<OpenedFile> open_if_present(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw RefusedFile(path, errno);
    }
    struct stat info;
    if (::fstat(fd.fd, &info) != 0) throw RefusedFile(path, errno);
    if (S_ISDIR(info.st_mode)) throw RefusedFile(path, EISDIR);
    if (!S_ISREG(info.st_mode)) throw RefusedFile(path, not_regular_text(info.st_mode));
    return OpenedFile{path, std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// The header file that nifticlib would read for `search`'s name, opened; nothing when there is
// none. nifticlib tells whether a name exists by opening it, which waits on a FIFO, so the names
// are opened here instead.
std::optional<OpenedFile> open_header_file(const HeaderSearch& search) {
    if (!search.valid) return std::nullopt;
    bool data_named = false;
    if (!search.given.empty()) {
        std::optional<OpenedFile> given = open_if_present(search.given);
        if (given && !search.given_is_data) return given;
        data_named = given.has_value();
    }
    for (const std::string& candidate : search.header_names(data_named)) {
        if (std::optional<OpenedFile> found = open_if_present(candidate)) return found;
    }
    return std::nullopt;
}

// What nifticlib printed when it found no header file: nifti_image_read searches once more
// before it gives up, and its name functions say again what they said about the name.
std::vector<std::string> missing_header_lines(const std::string& path) {
    std::vector<std::string> lines = header_search(path).notes;
    lines.push_back("** ERROR (nifti_image_read): failed to find header file for '" + path + "'");
    lines.push_back("** ERROR: nifti_image_open(" + path + "): bad header info");
    return lines;
}

}  // namespace

struct NiftiImageDeleter {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

struct FslImage {
    ImageHeader header;
    ImageStream data;
    // The data file's size on disk. A gzip file's content is known only once it has been
    // inflated; its size on disk bounds how much that can be.
    std::uint64_t data_file_size = 0;
};

void FslImageCloser::operator()(FslImage* image) const { delete image; }

namespace {

bool file_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// nifticlib reads, but the image tools' convention is that opening any image needs a valid
// output type, so a misconfigured environment is caught on the first image and not later.
void check_output_type(const std::string& path, const ImageOptions& options) {
    static const char* const legal[] = {"NIFTI", "NIFTI_GZ", "NIFTI_PAIR", "NIFTI_PAIR_GZ"};
    const std::optional<std::string>& value = options.output_type;
    if (value) {
        for (const char* name : legal) {
            if (*value == name) return;
        }
    }
    const std::string found = value ? "it is '" + *value + "'" : "it is unset";
    throw RunError("cannot open image '" + path +
                   "': FSLOUTPUTTYPE must be NIFTI, NIFTI_GZ, NIFTI_PAIR or NIFTI_PAIR_GZ (" +
                   found + ")");
}

void refuse_minc(const std::string& path) {
    if (is_minc_name(path)) {
        throw RunError("cannot open image '" + path + "': MINC images are not supported");
    }
}

// Several images under one base name make a bare name ambiguous; nifticlib silently takes the
// first it finds, so the user is told which one that is. Only names are looked at here.
void check_single_image(const std::string& path, const std::string& chosen,
                        const ImageOptions& options, ImageReport& report) {
    std::vector<std::string> found;
    for (const std::string& name : header_names_sharing_base(path)) {
        if (file_exists(name)) found.push_back(name);
    }
    if (found.size() < 2) return;
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
    if (options.quit_on_several_files) {
        throw RunError("cannot open image '" + path +
                       "': several image files share its base name (" + names +
                       ") and FSLMULTIFILEQUIT is set");
    }
    report.image_warning("warning: several image files share the base name of '" + path + "' (" +
                         names + "); reading '" + chosen + "'");
}

// nifticlib takes many a broken header without complaint and then reads voxels from where the
// header never pointed, so the header is checked first from its raw bytes: the first bytes of
// the header file, as many as a header has or fewer when the file holds fewer.
nifti_1_header checked_header(const std::vector<unsigned char>& bytes,
                              const std::string& header_path, HeaderFile file) {
    if (const auto fault = nifti_header_fault(bytes.data(), bytes.size(), file)) {
        throw RunError("cannot open image '" + header_path + "': " + *fault);
    }
    nifti_1_header header;
    static_assert(sizeof header == nifti_header_size, "a NIfTI-1 header has 348 bytes");
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

[[noreturn]] void refuse_data(const FslImage& image, const std::string& reason) {
    throw SystemCallError("cannot read image data '" + image.header.data_path + "': " + reason,
                          image.data.error_number());
}

void check_read_state(const FslImage& image) {
    if (const auto fault = image.data.fault()) refuse_data(image, *fault);
}

// Which kind of header nifticlib's is_nifti_file sees in these bytes: 1 a single file, 2 a
// NIfTI-1 pair, 0 an ANALYZE 7.5 pair, -1 none.
int header_kind(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < nifti_header_size) return -1;
    nifti_1_header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (NIFTI_VERSION(header) != 0) return NIFTI_ONEFILE(header) ? 1 : 2;
    int size = header.sizeof_hdr;
    if (size == static_cast<int>(nifti_header_size)) return 0;
    nifti_swap_4bytes(1, &size);
    return size == static_cast<int>(nifti_header_size) ? 0 : -1;
}

// The record's plain fields, from nifticlib's header record.
ImageHeader plain_header(const nifti_image& record, const std::string& header_path,
                         const std::string& data_path) {
    ImageHeader header;
    header.header_path = header_path;
    header.data_path = data_path;
    header.nifti_type = record.nifti_type;
    header.nx = record.nx;
    header.ny = record.ny;
    header.nz = record.nz;
    header.nt = record.nt;
    header.nvox = record.nvox;
    header.datatype = record.datatype;
    header.nbyper = record.nbyper;
    header.swapsize = record.swapsize;
    header.byteorder = record.byteorder;
    header.scl_slope = record.scl_slope;
    header.scl_inter = record.scl_inter;
    header.data_offset = record.iname_offset;
    header.dx = record.dx;
    header.dy = record.dy;
    header.dz = record.dz;
    header.qform_code = record.qform_code;
    header.sform_code = record.sform_code;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            header.qto_xyz[row][column] = record.qto_xyz.m[row][column];
            header.sto_xyz[row][column] = record.sto_xyz.m[row][column];
        }
    }
    return header;
}

}  // namespace

FslHandle fsl_open(const std::string& path, const ImageOptions& options, ImageReport& report,
                   FileWatcher* watcher) {
    check_output_type(path, options);
    refuse_minc(path);
    // nifticlib printed its notes on the name as it searched; when it found nothing, they are
    // part of what it said on giving up.
    const HeaderSearch search = header_search(path);
    const auto tell_notes = [&] {
        for (const std::string& note : search.notes) report.image_warning(note);
    };
    std::optional<OpenedFile> header_file;
    try {
        header_file = open_header_file(search);
    } catch (const RefusedFile&) {
        tell_notes();
        throw;
    }
    if (!header_file) {
        std::vector<std::string> lines = search.notes;
        for (std::string& line : missing_header_lines(path)) lines.push_back(std::move(line));
        throw ImageNotFound(path, path, std::move(lines));
    }
    tell_notes();
    const std::string header_path = header_file->path;
    const std::string data_path = data_file_name(header_path);
    FslHandle image(new FslImage);
    image->data_file_size = header_file->size;
    const bool single_file = data_path == header_path;
    ImageStream header_stream(header_path, std::move(header_file->fd), watcher);
    std::vector<unsigned char> bytes(nifti_header_size);
    bytes.resize(header_stream.read(bytes.data(), bytes.size()));
    const std::optional<std::string> read_fault = header_stream.fault();
    const int read_error = header_stream.error_number();
    // A pair's header is closed before its data file is opened, and the data file is looked
    // at before anything is said about the header.
    std::optional<OpenedFile> data_file;
    if (!single_file) {
        header_stream.read_to_end();
        header_stream = ImageStream();
        data_file = open_if_present(data_path);
    }
    check_single_image(path, header_path, options, report);
    if (read_fault) {
        throw SystemCallError("cannot open image '" + header_path + "': " + *read_fault,
                              read_error);
    }
    const nifti_1_header raw = checked_header(
        bytes, header_path, single_file ? HeaderFile::single_file : HeaderFile::pair_header);
    // nifticlib builds the record from the raw bytes, swapping them itself where their byte
    // order is foreign, and reads no extension. Once the raw fields are checked, only a lack of
    // memory keeps it from building one.
    const std::unique_ptr<nifti_image, NiftiImageDeleter> record(
        nifti_convert_nhdr2nim(raw, header_path.c_str()));
    if (!record) {
        throw ImageNotOpened(
            "cannot open image '" + header_path + "': not enough memory for its header record",
            {"** ERROR (nifti_image_read): cannot create nifti image from header '" + header_path +
                 "'",
             "** ERROR: nifti_image_open(" + path + "): bad header info"});
    }
    image->header = plain_header(*record, header_path, data_path);
    if (single_file) {
        image->data = std::move(header_stream);
        return image;
    }
    if (!data_file) {
        throw ImageNotFound(path, data_path,
                            {"** ERROR: nifti_image_open(" + path + "): Can't open data file"});
    }
    image->data_file_size = data_file->size;
    image->data = ImageStream(data_path, std::move(data_file->fd), watcher);
    return image;
}

std::vector<std::string> fsl_image_files(const std::string& path) {
    try {
        std::optional<OpenedFile> header_file = open_header_file(header_search(path));
        if (!header_file) return {path};
        const std::string header_path = header_file->path;
        // A file that holds its own data is the image's one file whatever its header says,
        // which is then not read: inflating it would cost more than the whole check.
        const std::string data_path = data_file_name(header_path);
        if (data_path == header_path) return {header_path};
        ImageStream header(header_path, std::move(header_file->fd), nullptr);
        // As nifticlib's is_nifti_file, which goes by the byte count alone.
        std::vector<unsigned char> bytes(nifti_header_size);
        bytes.resize(header.read(bytes.data(), bytes.size()));
        if (header_kind(bytes) < 0) return {header_path};
        // A data file that is there but no regular file is named alone, as fsl_open names it.
        open_if_present(data_path);
        return {header_path, data_path};
    } catch (const RefusedFile& refused) {
        return {refused.path};
    }
}

const ImageHeader& fsl_header_record(const FslImage& image) { return image.header; }

namespace {

void check_plain_data_size(const FslImage& image, std::size_t n_bytes) {
    if (image.data.is_gzip()) return;
    const std::uint64_t offset = static_cast<std::uint64_t>(image.header.data_offset);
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

// Extensions lie between the header and the voxel data; they are passed over unread, in
// time bounded by the file's size.
void seek_to_voxels(FslImage& image) {
    if (!image.data.seek(static_cast<std::uint64_t>(image.header.data_offset))) {
        check_read_state(image);
        refuse_data(image, "cannot reach the voxel data at offset " +
                               std::to_string(image.header.data_offset));
    }
}

[[noreturn]] void refuse_short_volume(const FslImage& image, std::size_t have,
                                      std::size_t n_bytes) {
    refuse_data(image, "the file ends before the first volume is complete (" +
                           std::to_string(have) + " of " + std::to_string(n_bytes) + " bytes)");
}

bool single_volume(const ImageHeader& header) {
    return header.nvox == static_cast<std::size_t>(header.nx) * header.ny * header.nz;
}

// A single volume is all the content that is wanted: gzip data are inflated by whole members
// then where they are small enough. Of a larger image only the first volume is wanted, which
// streaming reads without inflating the rest.
void prefer_whole_members(FslImage& image, std::size_t n_bytes) {
    if (single_volume(image.header)) {
        image.data.inflate_whole(static_cast<std::uint64_t>(image.header.data_offset) + n_bytes,
                                 image.data_file_size);
    }
}

// A single volume is the whole stream: reading past it makes the gzip stream verify the trailer,
// which catches damage that inflating alone lets through.
void verify_gzip_trailer(FslImage& image) {
    if (single_volume(image.header) && image.data.is_gzip()) {
        unsigned char probe = 0;
        image.data.read(&probe, 1);
        check_read_state(image);
    }
}

void to_machine_order(const FslImage& image, unsigned char* bytes, std::size_t n_bytes) {
    const ImageHeader& header = image.header;
    if (header.byteorder != nifti_short_order() && header.swapsize > 1) {
        nifti_swap_Nbytes(n_bytes / static_cast<std::size_t>(header.swapsize), header.swapsize,
                          bytes);
    }
}

}  // namespace

void fsl_read_first_volume(FslImage& image, std::size_t n_bytes, const VolumeRoom& room) {
    check_plain_data_size(image, n_bytes);
    prefer_whole_members(image, n_bytes);
    seek_to_voxels(image);

    // A gzip file may hold far less than its header claims. Deflate packs at most 1032 bytes
    // into one, so the first room is what the file can hold at most, and it grows only with
    // data that actually arrive: a small file cannot make the run claim gigabytes.
    constexpr std::uint64_t max_deflate_ratio = 1032;
    constexpr std::size_t read_block = std::size_t{64} << 20;
    const std::uint64_t most_inflated = image.data_file_size * max_deflate_ratio + (1u << 20);
    std::size_t capacity = image.data.is_gzip() && most_inflated < n_bytes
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
        const std::size_t got = image.data.read(buffer + have, want);
        check_read_state(image);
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
    prefer_whole_members(image, n_bytes);
    seek_to_voxels(image);
    const std::size_t size = std::min(piece_bytes, n_bytes);
    std::vector<float> storage;
    std::size_t have = 0;
    while (have < n_bytes) {
        const std::size_t want = std::min(size, n_bytes - have);
        // Content inflated whole is taken where it lies when it lies as floats would.
        unsigned char* piece = image.data.read_in_place(want);
        if (piece == nullptr || reinterpret_cast<std::uintptr_t>(piece) % alignof(float) != 0) {
            if (storage.empty()) storage.resize((size + sizeof(float) - 1) / sizeof(float));
            unsigned char* const copy = reinterpret_cast<unsigned char*>(storage.data());
            const std::size_t got = piece != nullptr ? (std::memcpy(copy, piece, want), want)
                                                     : image.data.read(copy, want);
            piece = copy;
            check_read_state(image);
            if (got != want) refuse_short_volume(image, have + got, n_bytes);
        }
        to_machine_order(image, piece, want);
        take(piece, have, want);
        have += want;
    }
    verify_gzip_trailer(image);
}

void fsl_read_rest_for_watcher(FslImage& image) { image.data.read_to_end(); }

void fsl_read_first_volume(FslImage& image, void* buffer, std::size_t n_bytes) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    fsl_read_first_volume(image, n_bytes, [bytes](std::size_t) { return bytes; });
}
