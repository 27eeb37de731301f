// The least a subject's table can cost: reading its three images through the same image layer
// as skelvane_exe, and nothing else.
#include <cstdlib>
#include <iostream>
#include <vector>

#include "common/run_error.h"
#include "image/fsl_io.h"
#include "image/image_options.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: read_floor SKELETON ATLAS SUBJECT" << std::endl;
        return 1;
    }
    const ImageOptions options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    try {
        for (int k = 1; k < argc; ++k) {
            const FslHandle image = fsl_open(argv[k], options, std::cerr);
            const ImageHeader& header = fsl_header_record(*image);
            std::vector<unsigned char> volume(static_cast<std::size_t>(header.nx) * header.ny *
                                              header.nz * static_cast<std::size_t>(header.nbyper));
            fsl_read_first_volume(*image, volume.data(), volume.size());
        }
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
