// The volume loader on any bytes written as one image form (FUZZ_IMAGE_FORM: 0 .nii, 1 .nii.gz,
// 2 .hdr/.img pair, the first 352 bytes making the header file). An image either loads into a
// grid of its extents or ends in RunError; nothing may end the process. Read piece by piece
// for its positive voxels, it must load exactly when it loads whole, to the same voxels.
#include <nifti1_io.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "run_error.h"
#include "volume_loader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("FSLOUTPUTTYPE", "NIFTI", 1);
    ::unsetenv("FSLMULTIFILEQUIT");
    nifti_set_debug_level(0);
    silence_console();
    return 0;
}

// Aborts unless read_positive_voxels loads the image exactly when the whole grid loaded, with
// exactly the positive voxels of the grid.
void check_positive_voxels(const std::string& path, const VoxelGrid& grid, bool whole_loaded) {
    try {
        const SparseVolume sparse = read_positive_voxels(path);
        if (!whole_loaded) std::abort();
        if (sparse.nx != grid.nx || sparse.ny != grid.ny || sparse.nz != grid.nz) std::abort();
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
        grid = read_reshape3D(path);
        const std::size_t count = static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz;
        if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1 || grid.values.size() != count) std::abort();
        whole_loaded = true;
    } catch (const RunError&) {
    }
    check_positive_voxels(path, grid, whole_loaded);
    return 0;
}
