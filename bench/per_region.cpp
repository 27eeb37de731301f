// The per-region arrangement kept as the reference: skelvane_exe's stages, but the images read
// whole as nifticlib reads them, through zlib (read_through_zlib), and every row from its own
// full pass over the grids (average_skeleton_fa, then average_tract_fa for each look-up entry).
// Same arguments as skelvane_exe.
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "common/run_error.h"
#include "image/grid_extents.h"
#include "roi/label_table.h"
#include "subject_stages.h"
#include "whole_grids.h"
#include "zlib_volume.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: per_region LUT SKELETON ATLAS OUTPUT_NAME SUBJECT" << std::endl;
        return 1;
    }
    try {
        SkelvaneConsole console(std::cout, std::cerr);
        const LabelTable table = read_look_up_table(argv[1], console);
        const VoxelGrid skeleton = read_through_zlib(argv[2]);
        const VoxelGrid atlas = read_through_zlib(argv[3]);
        check_same_extents("atlas", argv[3], atlas.extents, "skeleton", argv[2], skeleton.extents);
        const VoxelGrid subject = read_through_zlib(argv[5]);
        check_same_extents("subject image", argv[5], subject.extents, "skeleton", argv[2],
                           skeleton.extents);
        // The table's stage tells the empty rows, as skelvane_exe's does.
        std::ostream told_by_the_table(nullptr);
        const SubjectRoiStats stats =
            per_region_stats(skeleton, atlas, subject, table, told_by_the_table);
        write_subject_table(argv[4], stats, table, console);
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
