#include <iostream>
#include <new>
#include <string>

#include "label_table.h"
#include "named_stage.h"
#include "roi_single_pass.h"
#include "run_error.h"
#include "skeleton_index_loading.h"
#include "standard_output.h"
#include "subject_table_writer.h"
#include "usage.h"

namespace {

std::string reading(const std::string& image_path) { return "read image '" + image_path + "'"; }

int run(const std::string& lut_path, const std::string& skeleton_path,
        const std::string& atlas_path, const std::string& output_name,
        const std::string& subject_path) {
    const std::string output_path = output_name + ".csv";
    refuse_table_over_input(output_path, lut_path, skeleton_path, atlas_path, subject_path);
    std::cerr << "Reading Look-up file " << lut_path << std::endl;
    const LabelTable table = named_stage("read look-up table '" + lut_path + "'",
                                         [&] { return read_label_table(lut_path, std::cerr); });
    std::cerr << "Read a total of " << table.n_labels() << " labels" << std::endl;

    // The skeleton and the atlas matter to the averages only through the skeleton's voxels and
    // the atlas's regions at them; neither is ever held as a whole grid.
    std::cerr << "Reading in Skeleton " << skeleton_path << std::endl;
    const SkeletonVoxels skeleton =
        named_stage(reading(skeleton_path), [&] { return load_skeleton_voxels(skeleton_path); });
    std::cerr << "Reading in Label Atlas/mask " << atlas_path << std::endl;
    const AtlasRegions regions = named_stage(reading(atlas_path), [&] {
        return load_atlas_regions(skeleton, skeleton_path, atlas_path, table);
    });
    std::cerr << "Reading in subject image " << subject_path << std::endl;
    const SubjectRoiStats stats = named_stage(reading(subject_path), [&] {
        return roi_stats_for_samples(skeleton, regions,
                                     load_subject_samples(subject_path, skeleton_path, skeleton));
    });

    std::cerr << "Creating table " << output_name << ".csv" << std::endl;
    std::cerr << "Writing " << output_path << std::endl;
    named_stage("write ROI table '" + output_path + "'",
                [&] { create_subj_table(output_path, stats, table); });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    watch_standard_output();
    if (argc != 6) usage();
    try {
        return status_after_standard_output(run(argv[1], argv[2], argv[3], argv[4], argv[5]),
                                            std::cerr);
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "not enough memory to run skelvane_exe" << std::endl;
        return 1;
    }
}
