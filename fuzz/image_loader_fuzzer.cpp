// The volume loader on any bytes written as one image form (FUZZ_IMAGE_FORM: 0 .nii, 1 .nii.gz,
// 2 .hdr/.img pair, the first 352 bytes making the header file). An image either loads into a
// grid of its extents or ends in RunError; nothing may end the process. Read piece by piece
// for its positive voxels, it must load exactly when it loads whole, to the same voxels. A
// single file that loads has its voxel data past its header and extension flag. Where
// nifticlib's own reader also reads it, both must give the same header record and the same
// first volume, decoded as the loader decodes: headers whose bitpix disagrees with the data
// type, or whose extents past the third hold a 0, load and are compared too, since nifticlib
// reads them soundly.
#include <nifti1_io.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "fuzz_input.h"
#include "image/volume_loader.h"
#include "image/voxel_decoding.h"
#include "roi/report.h"
#include "whole_grids.h"

const ImageOptions options{std::string("NIFTI"), false};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nifti_set_debug_level(0);
    silence_console();
    return 0;
}

// Aborts unless read_positive_voxels loads the image exactly when the whole grid loaded, with
// exactly the positive voxels of the grid.
void check_positive_voxels(const std::string& path, const VoxelGrid& grid, bool whole_loaded) {
    try {
        roi::WarningLines warnings;
        const SparseVolume sparse = read_positive_voxels(path, options, warnings);
        if (!whole_loaded) std::abort();
        if (sparse.extents != grid.extents) std::abort();
        if (sparse.present.size() != (grid.values.size() + 63) / 64) std::abort();
        std::size_t next = 0;
        for (std::size_t voxel = 0; voxel < grid.values.size(); ++voxel) {
            const bool kept = grid.values[voxel] > 0.0f;
            if (is_present(sparse, voxel) != kept) std::abort();
            if (!kept) continue;
            if (next >= sparse.values.size() || sparse.values[next++] != grid.values[voxel]) {
                std::abort();
            }
        }
        if (next != sparse.values.size()) std::abort();
    } catch (const RunError&) {
        if (whole_loaded) std::abort();
    }
}

struct NiftiImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// nifticlib reads every extension at a cost that grows with the square of their count, and
// every volume, so it is asked only where that stays small. Its voxel data of a single file
// must lie past the header and the extension flag, where the loader looks for them too.
bool nifticlib_reads_in_bounds(const ImageHeader& record) {
    constexpr int most_extension_bytes = 16 << 10;
    constexpr std::size_t most_data_bytes = std::size_t{64} << 20;
    const bool single_file = record.nifti_type == NIFTI_FTYPE_NIFTI1_1;
    if (single_file &&
        (record.data_offset < 352 || record.data_offset > 352 + most_extension_bytes))
        return false;
    return record.nvox <= most_data_bytes / static_cast<std::size_t>(record.nbyper);
}

// nifticlib reads every volume and, when the data file ends early, fills the rest with zeros
// and leaves the bytes it did read in the file's byte order: its data are its file's only
// where the file holds all of them.
bool holds_every_volume(const ImageHeader& record) {
    const std::uint64_t needed = static_cast<std::uint64_t>(record.nvox) * record.nbyper;
    const char* const data_path = record.data_path.c_str();
    if (!nifti_is_gzfile(data_path)) {
        struct stat info;
        return ::stat(data_path, &info) == 0 &&
               static_cast<std::uint64_t>(info.st_size) >=
                   static_cast<std::uint64_t>(record.data_offset) + needed;
    }
    gzFile file = gzopen(data_path, "rb");
    if (file == nullptr) return false;
    std::uint64_t have = 0;
    if (gzseek(file, record.data_offset, SEEK_SET) >= 0) {
        std::vector<unsigned char> block(1 << 16);
        while (have < needed) {
            const int got = gzread(file, block.data(), static_cast<unsigned>(block.size()));
            if (got <= 0) break;
            have += static_cast<std::uint64_t>(got);
        }
    }
    gzclose(file);
    return have >= needed;
}

// Aborts unless nifticlib's nifti_image_read of the image gives the record that the loader
// built and the first volume that it read into `grid`.
void check_against_nifticlib(const std::string& path, const VoxelGrid& grid) {
    roi::WarningLines warnings;
    const OpenImage opened(path, options, warnings);
    const ImageHeader& own = opened.header();
    // nifticlib would take such voxels from the header's own bytes; the loader refuses them.
    if (FUZZ_IMAGE_FORM != 2 && own.data_offset < 352) std::abort();
    if (!nifticlib_reads_in_bounds(own) || !holds_every_volume(own)) return;
    const std::unique_ptr<nifti_image, NiftiImageFree> theirs(nifti_image_read(path.c_str(), 1));
    if (!theirs || theirs->data == nullptr) return;
    if (own.nx != theirs->nx || own.ny != theirs->ny || own.nz != theirs->nz ||
        own.nt != theirs->nt || own.nvox != theirs->nvox || own.datatype != theirs->datatype ||
        own.nbyper != theirs->nbyper || own.swapsize != theirs->swapsize ||
        own.byteorder != theirs->byteorder || own.nifti_type != theirs->nifti_type ||
        own.data_offset != theirs->iname_offset || own.data_path != theirs->iname ||
        !same_bits(own.scl_slope, theirs->scl_slope) ||
        !same_bits(own.scl_inter, theirs->scl_inter)) {
        std::abort();
    }
    const ImageDataType type{theirs->datatype, static_cast<unsigned>(theirs->nbyper) * 8u,
                             theirs->scl_slope, theirs->scl_inter};
    const std::size_t count = grid.values.size();
    const auto* stored = static_cast<const unsigned char*>(theirs->data);
    for (std::size_t voxel = 0; voxel < count; ++voxel) {
        float value;
        decode_voxels(stored + voxel * static_cast<std::size_t>(theirs->nbyper), 1, type, &value);
        if (same_bits(value, grid.values[voxel])) continue;
        // nifticlib turns stored floats that are not finite into 0; the loader keeps them.
        float raw = 0;
        if (theirs->datatype == DT_FLOAT32)
            std::memcpy(&raw, stored + voxel * sizeof raw, sizeof raw);
        if (theirs->datatype != DT_FLOAT32 || raw != 0.0f || std::isfinite(grid.values[voxel])) {
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string base = fuzz_folder() + "/image";
    std::string path;
#if FUZZ_IMAGE_FORM == 0
    path = base + ".nii";
    write_fuzz_input(path, data, size);
#elif FUZZ_IMAGE_FORM == 1
    path = base + ".nii.gz";
    write_fuzz_input(path, data, size);
#else
    const std::size_t header_size = std::min<std::size_t>(size, 352);
    path = base + ".hdr";
    write_fuzz_input(path, data, header_size);
    write_fuzz_input(base + ".img", data + header_size, size - header_size);
#endif
    VoxelGrid grid;
    bool whole_loaded = false;
    try {
        roi::WarningLines warnings;
        grid = read_reshape3D(path, options, warnings);
        const Extents& extents = grid.extents;
        if (extents.nx < 1 || extents.ny < 1 || extents.nz < 1 ||
            grid.values.size() != extents.voxel_count())
            std::abort();
        whole_loaded = true;
    } catch (const RunError&) {
    }
    check_positive_voxels(path, grid, whole_loaded);
    if (whole_loaded) check_against_nifticlib(path, grid);
    return 0;
}
