// The per-region arrangement kept as the reference: skelvane_exe's loads and table, but every
// row from its own full pass over the grids (average_skeleton_fa, then average_tract_fa for
// each look-up entry). Same arguments as skelvane_exe.
#include <iostream>

#include "image/grid_extents.h"
#include "label_table.h"
#include "roi_averaging.h"
#include "roi_table.h"
#include "run_error.h"
#include "table_file.h"
#include "image/volume_loader.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: per_region LUT SKELETON ATLAS OUTPUT_NAME SUBJECT" << std::endl;
        return 1;
    }
    try {
        const LabelTable table = read_label_table(argv[1], std::cerr);
        const VoxelGrid skeleton = read_reshape3D(argv[2]);
        const VoxelGrid atlas = read_reshape3D(argv[3]);
        check_same_extents("atlas", argv[3], atlas, "skeleton", argv[2], skeleton);
        const VoxelGrid subject = read_reshape3D(argv[5]);
        check_same_extents("subject image", argv[5], subject, "skeleton", argv[2], skeleton);
        const int nx = subject.nx, ny = subject.ny, nz = subject.nz;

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
