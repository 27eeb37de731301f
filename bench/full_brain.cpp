// Turns a skeletonised subject FA image into a realistic full-brain one: every voxel of a brain
// ellipsoid of about 1.5 million voxels (on the 182 x 218 x 182 grid) holds FA, the skeleton's
// voxels their own values and the others a smooth field with noise in every bit, so that gzip
// packs the image about fivefold as it packs a real FA map.
//
//   full_brain SKELETONISED_SUBJECT OUTPUT_BASE
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "image/image_options.h"
#include "image/report.h"
#include "image/volume_loader.h"
#include "image_writer.h"

namespace {

// The subject's warnings matter nothing to the image made from it.
class UnheardWarnings final : public ImageReport {
  public:
    void image_warning(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: full_brain SKELETONISED_SUBJECT OUTPUT_BASE" << std::endl;
        return 1;
    }
    try {
        UnheardWarnings warnings;
        OpenImage subject(argv[1], ImageOptions{std::string("NIFTI_GZ"), false}, warnings);
        const VoxelGrid grid = subject.read_all();
        const Extents& e = grid.extents;
        std::vector<float> fa = grid.values;
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        constexpr double radius = 0.367;  // of each extent: 4/3 pi r^3 of the grid is 1.5 M
        for (int z = 0; z < e.nz; ++z) {
            for (int y = 0; y < e.ny; ++y) {
                for (int x = 0; x < e.nx; ++x) {
                    const std::size_t i =
                        (static_cast<std::size_t>(z) * static_cast<std::size_t>(e.ny) +
                         static_cast<std::size_t>(y)) *
                            static_cast<std::size_t>(e.nx) +
                        static_cast<std::size_t>(x);
                    const double dx = (x - (e.nx - 1) / 2.0) / (radius * e.nx);
                    const double dy = (y - (e.ny - 1) / 2.0) / (radius * e.ny);
                    const double dz = (z - (e.nz - 1) / 2.0) / (radius * e.nz);
                    if (dx * dx + dy * dy + dz * dz > 1.0 || fa[i] > 0.0f) continue;
                    state = state * 6364136223846793005ull + 1442695040888963407ull;
                    const double noise = static_cast<double>(state >> 11) / 9007199254740992.0;
                    const double field = std::sin(x / 7.0) * std::sin(y / 9.0) * std::sin(z / 5.0);
                    fa[i] = static_cast<float>(0.3 + 0.2 * field + 0.02 * noise);
                }
            }
        }
        write_image(argv[2], float32_image(e.nx, e.ny, e.nz, fa, ImageForm::nii_gz));
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
