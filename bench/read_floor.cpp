// The least a subject's table can cost: reading its three images through the same image layer
// as skelvane_exe, and nothing else.
#include <iostream>
#include <vector>

#include "image/fsl_io.h"
#include "run_error.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: read_floor SKELETON ATLAS SUBJECT" << std::endl;
        return 1;
    }
    try {
        for (int k = 1; k < argc; ++k) {
            const FslHandle image = fsl_open(argv[k]);
            const FslDims dims = fsl_get_dim(image.get());
            const FslDataType type = fsl_get_data_type(*image);
            std::vector<unsigned char> volume(
                static_cast<std::size_t>(dims.x * dims.y * dims.z) * (type.bits / 8));
            fsl_read_first_volume(*image, volume.data(), volume.size());
        }
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
