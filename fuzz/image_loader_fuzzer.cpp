// The volume loader on any bytes written as one image form (FUZZ_IMAGE_FORM: 0 .nii, 1 .nii.gz,
// 2 .hdr/.img pair, the first 352 bytes making the header file). An image either loads into a
// grid of its extents or ends in RunError; nothing may end the process.
#include <nifti1_io.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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
    try {
        const VoxelGrid grid = read_reshape3D(path);
        const std::size_t count = static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz;
        if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1 || grid.values.size() != count) std::abort();
    } catch (const RunError&) {
    }
    return 0;
}
