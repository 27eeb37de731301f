#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "image/file_watcher.h"
#include "image/fsl_handle.h"
#include "image/image_header.h"
#include "image/image_options.h"
#include "image/report.h"

// The image-reading layer under the volume loader: an open image is the header record that
// nifticlib builds from the header's bytes, together with its data file, both read from
// descriptors of the layer's own.

// Opens the image named by `path` for reading; a name without extension is completed by the
// header search (image_name.h), whose order is nifticlib's. Refuses with RunError any image
// unless `options` hold a valid output type. When several image files share the path's base
// name it tells `report` so in a warning, or throws RunError if `options` say to quit
// then; nifticlib's notes about the name (a mixed-case extension) are told as warnings too, or go
// with the error when no image is found by it. MINC names are refused with RunError. Throws
// ImageNotFound when no header file is found or a pair's data file is missing. Every file is opened
// without waiting on a FIFO and then looked at through its descriptor: refuses with RunError a file
// that is no regular file (a folder, a FIFO) or that cannot be opened for another reason than its
// absence ("Too many open files"), and a header file that is empty, short, damaged gzip data or
// whose raw fields describe no readable image or put a single file's voxel data inside its
// header (see nifti_header_fault). No extension is read, so
// their number costs nothing, unless `watcher` is given: it sees every byte read of the image's
// files (a pair's header file whole before the data file is opened), and extensions are read
// through for it.
FslHandle fsl_open(const std::string& path, const ImageOptions& options, ImageReport& report,
                   FileWatcher* watcher = nullptr);

// The files read for the image named `path`, found as fsl_open finds them: the single file, or
// the header and then the data file of a pair (for a name given without extension or by its
// data file too). When a file opened in the search is no regular file, or cannot be opened
// for another reason than its absence, that file alone, unread; when no header file is found,
// `path` alone; when the header file holds no NIfTI-1 or ANALYZE 7.5 header, the header alone:
// the data file is never reached then. Never throws RunError.
std::vector<std::string> fsl_image_files(const std::string& path);

// The header record, as nifti_image_read(name, 0) would give it but without extensions.
const ImageHeader& fsl_header_record(const FslImage& image);

// Where a volume's bytes go: given a byte count, returns room for at least that many bytes that
// keeps the bytes an earlier call's room held.
using VolumeRoom = std::function<unsigned char*(std::size_t n_bytes)>;

// Reads the first volume, `n_bytes` of x·y·z voxels, into the room that `room` gives, in this
// machine's byte order. Asks for all the room at once when the data file's size shows the
// volume is there, and otherwise for growing room as the data arrive, so a header that claims
// more than the file holds costs no more memory than the file's data. Throws RunError naming
// the data file when the offset lies past its end, the data end before the volume is complete,
// a gzip stream is damaged or the file cannot be read, so no volume is ever completed with
// zeros.
void fsl_read_first_volume(FslImage& image, std::size_t n_bytes, const VolumeRoom& room);

// The same into a buffer of `n_bytes` that the caller has made.
void fsl_read_first_volume(FslImage& image, void* buffer, std::size_t n_bytes);

// Where the pieces of a volume go, each in this machine's byte order with its byte offset in
// the volume; a piece lives only during the call. Its bytes lie in storage of floats, so that
// 32-bit float voxels may be read there as floats.
using VolumePiece =
    std::function<void(const unsigned char* bytes, std::size_t offset, std::size_t n_bytes)>;

// Reads the first volume, `n_bytes`, in pieces of at most `piece_bytes` (a multiple of the
// voxel width) handed to `take` in order, with the checks of fsl_read_first_volume: a reader
// that needs only some voxels never holds the whole volume.
void fsl_read_first_volume_in_pieces(FslImage& image, std::size_t n_bytes, std::size_t piece_bytes,
                                     const VolumePiece& take);

// Reads the rest of the data file, unread by the volume, for the watcher that fsl_open was
// given, which then has seen the whole file; the data are neither inflated nor checked. Nothing
// without a watcher.
void fsl_read_rest_for_watcher(FslImage& image);
