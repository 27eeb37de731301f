/*
 * Runs the stages of one subject's table: the look-up table, the skeleton, the atlas, the
 * subject's averages, then the written file. Each stage tells its progress before it starts and
 * does its work in a named_stage callback, so running out of memory is told with the words of that
 * stage. The results pass from caller to callee: the atlas and the subject are read against the
 * skeleton's voxels, so the skeleton must be loaded first.
 */
#include "subject_stages.h"

#include "common/named_stage.h"
#include "roi/skeleton_index_loading.h"
#include "roi/subject_table_writer.h"

namespace {

// The words complete "not enough memory to ...", so they start with a verb and quote the path.
std::string reading(const std::string& image_path) { return "read image '" + image_path + "'"; }

}  // namespace

LabelTable read_look_up_table(const std::string& path, SkelvaneConsole& console) {
    console.progress("Reading Look-up file " + path);
    const LabelTable table = named_stage("read look-up table '" + path + "'",
                                         [&] { return roi::read_label_table(path, console); });
    // The count includes entry 0, the whole skeleton: a file of 48 lines is told as 49 labels.
    console.progress("Read a total of " + std::to_string(table.n_labels()) + " labels");
    return table;
}

SkeletonVoxels load_skeleton(const std::string& skeleton_path, const ImageOptions& options,
                             SkelvaneConsole& console) {
    console.progress("Reading in Skeleton " + skeleton_path);
    return named_stage(reading(skeleton_path),
                       [&] { return load_skeleton_voxels(skeleton_path, options, console); });
}

AtlasRegions load_atlas(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                        const std::string& atlas_path, const LabelTable& table,
                        const ImageOptions& options, SkelvaneConsole& console) {
    console.progress("Reading in Label Atlas/mask " + atlas_path);
    return named_stage(reading(atlas_path), [&] {
        return load_atlas_regions(skeleton, skeleton_path, atlas_path, table, options, console);
    });
}

SubjectRoiStats average_subject_image(const std::string& subject_path,
                                      const std::string& skeleton_path,
                                      const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const ImageOptions& options, SkelvaneConsole& console) {
    console.progress("Reading in subject image " + subject_path);
    return named_stage(reading(subject_path), [&] {
        // The samples are loaded as an argument, inside the callback, so a shortage while reading
        // or while adding ends in the same message.
        return roi_stats_for_samples(
            skeleton, regions,
            load_subject_samples(subject_path, skeleton_path, skeleton, options, console));
    });
}

void write_subject_table(const std::string& output_name, const SubjectRoiStats& stats,
                         const LabelTable& table, SkelvaneConsole& console) {
    const std::string path = output_name + ".csv";
    console.progress("Creating table " + output_name + ".csv");
    console.progress("Writing " + path);
    named_stage("write ROI table '" + path + "'",
                [&] { roi::create_subj_table(path, stats, table, console); });
}
