// The shared loads of a run, which every subject waits for: the skeleton's voxels and the
// atlas's regions at them, loaded as skelvane_exe and skelvane_cohort_exe load them. Prints the
// median milliseconds of ROUNDS loads (default 9).
//
//   shared_load LUT SKELETON ATLAS [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/report.h"
#include "roi/skeleton_index_loading.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: shared_load LUT SKELETON ATLAS [ROUNDS]" << std::endl;
        return 1;
    }
    const int rounds = argc == 5 ? std::atoi(argv[4]) : 9;
    const ImageOptions options{std::string("NIFTI_GZ"), false};
    try {
        roi::WarningLines warnings;
        const LabelTable table = roi::read_label_table(argv[1], warnings);
        std::vector<double> milliseconds;
        for (int k = 0; k < rounds; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const SkeletonVoxels skeleton = load_skeleton_voxels(argv[2], options, warnings);
            const AtlasRegions regions =
                load_atlas_regions(skeleton, argv[2], argv[3], table, options, warnings);
            const auto end = std::chrono::steady_clock::now();
            if (regions.slot_voxels.size() > skeleton.voxels.size()) return 1;
            milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(milliseconds.begin(), milliseconds.end());
        std::cout << milliseconds[milliseconds.size() / 2] << std::endl;
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
