// The least a subject's table can cost: reading its three images through the same image layer
// as skelvane_exe, and nothing else.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "image/image_options.h"
#include "image/volume_loader.h"

namespace {

// The image warnings on standard error, as skelvane_exe writes them.
class ConsoleWarnings final : public ImageReport {
  public:
    void image_warning(const std::string& line) override { std::cerr << line << std::endl; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: read_floor SKELETON ATLAS SUBJECT" << std::endl;
        return 1;
    }
    const ImageOptions options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    ConsoleWarnings warnings;
    try {
        for (int k = 1; k < argc; ++k) {
            OpenImage image(argv[k], options, warnings);
            const ImageHeader& header = image.header();
            std::vector<unsigned char> volume(static_cast<std::size_t>(header.nx) * header.ny *
                                              header.nz * static_cast<std::size_t>(header.nbyper));
            image.read_stored_volume(volume.data(), volume.size());
        }
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
