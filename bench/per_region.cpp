// The per-region arrangement kept as the reference: skelvane_exe's loads and table, but every
// row from its own full pass over the grids (average_skeleton_fa, then average_tract_fa for
// each look-up entry). Same arguments as skelvane_exe.
#include <cstdlib>
#include <iostream>

#include "image/grid_extents.h"
#include "image/image_options.h"
#include "image/volume_loader.h"
#include "label_table.h"
#include "roi_averaging.h"
#include "roi_table.h"
#include "run_error.h"
#include "table_file.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: per_region LUT SKELETON ATLAS OUTPUT_NAME SUBJECT" << std::endl;
        return 1;
    }
    const ImageOptions options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    try {
        const LabelTable table = read_label_table(argv[1], std::cerr);
        const VoxelGrid skeleton = read_reshape3D(argv[2], options, std::cerr);
        const VoxelGrid atlas = read_reshape3D(argv[3], options, std::cerr);
        check_same_extents("atlas", argv[3], atlas.extents, "skeleton", argv[2], skeleton.extents);
        const VoxelGrid subject = read_reshape3D(argv[5], options, std::cerr);
        check_same_extents("subject image", argv[5], subject.extents, "skeleton", argv[2],
                           skeleton.extents);
        const Extents& extents = subject.extents;
        const int nx = extents.nx, ny = extents.ny, nz = extents.nz;

        std::string content = roi_table_header;
        const RoiStat whole = average_skeleton_fa(skeleton, subject, nx, ny, nz);
        content += roi_table_row("AverageFA", whole.mean, whole.n_voxels);
        for (int k = 1; k < table.n_labels(); ++k) {
            const RoiStat region =
                average_tract_fa(table.values[k], atlas, skeleton, subject, nx, ny, nz);
            content += roi_table_row(table.labels[k], region.mean, region.n_voxels);
        }
        write_table_file(std::string(argv[4]) + ".csv", content);
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
