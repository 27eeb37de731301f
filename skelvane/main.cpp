#include <cstdlib>
#include <iostream>
#include <string>

#include "image/image_errors.h"
#include "image/image_options.h"
#include "label_table.h"
#include "roi_single_pass.h"
#include "run_error.h"
#include "skeleton_index_loading.h"
#include "subject_table_writer.h"
#include "usage.h"

namespace {

// The skeleton and the atlas, loaded in that order, matter to the averages only through their
// index; neither is ever held as a whole grid.
SkeletonIndex load_skeleton_index(const std::string& skeleton_path, const std::string& atlas_path,
                                  const LabelTable& table, const ImageOptions& image_options) {
    std::cerr << "Reading in Skeleton " << skeleton_path << std::endl;
    SkeletonIndex index = load_skeleton_voxels(skeleton_path, image_options, std::cerr);
    std::cerr << "Reading in Label Atlas/mask " << atlas_path << std::endl;
    load_atlas_regions(index, skeleton_path, atlas_path, table, image_options, std::cerr);
    return index;
}

int run(const std::string& lut_path, const std::string& skeleton_path,
        const std::string& atlas_path, const std::string& output_name,
        const std::string& subject_path, const ImageOptions& image_options) {
    std::cerr << "Reading Look-up file " << lut_path << std::endl;
    const LabelTable table = read_label_table(lut_path, std::cerr);
    std::cerr << "Read a total of " << table.n_labels() << " labels" << std::endl;

    const SkeletonIndex index =
        load_skeleton_index(skeleton_path, atlas_path, table, image_options);
    std::cerr << "Reading in subject image " << subject_path << std::endl;
    const SubjectRoiStats stats = roi_stats_for_samples(
        index, load_subject_samples(subject_path, skeleton_path, index, image_options, std::cerr));

    std::cerr << "Creating table " << output_name << ".csv" << std::endl;
    const std::string output_path = output_name + ".csv";
    std::cerr << "Writing " << output_path << std::endl;
    create_subj_table(output_path, stats, table);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) usage();
    const ImageOptions image_options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    try {
        return run(argv[1], argv[2], argv[3], argv[4], argv[5], image_options);
    } catch (const ImageNotOpened& failure) {
        // What nifticlib and the FSL image layer said of an image they could not open, which
        // users of this program know.
        for (const std::string& line : failure.reader_lines) std::cerr << line << '\n';
        std::cerr << "Error:: FslGetDim: Null pointer passed for FSLIO" << std::endl;
        return 1;
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
