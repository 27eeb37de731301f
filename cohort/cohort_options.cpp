#include "cohort_options.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cohort/core_count.h"

namespace {

// CLI11 ends a bad command line with codes from 100 up; the shell convention is 2.
constexpr int usage_error_status = 2;

int refuse(const std::string& reason) {
    std::cerr << "cannot read command line: " << reason << " (see --help)" << std::endl;
    return usage_error_status;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine command_line;
    CohortOptions& options = command_line.options;
    options.jobs = core_count();

    CLI::App app(
        "Runs skelvane_exe and then tractmerge_exe on every subject image, all against one "
        "look-up table, skeleton and atlas, writing DIR/ID_ROIout.csv and DIR/ID_combined.csv "
        "for each subject (ID: the image's file name without folder and extension), then "
        "DIR/group_average.csv and DIR/group_nvoxels.csv with one row per subject.",
        "skelvane_cohort_exe");
    app.add_option("--lut", options.lut_path, "Look-up table: atlas value, label (tab-separated)")
        ->required()
        ->type_name("FILE");
    app.add_option("--skeleton", options.skeleton_path, "Skeleton mask image")
        ->required()
        ->type_name("IMAGE");
    app.add_option("--atlas", options.atlas_path, "Label atlas image")
        ->required()
        ->type_name("IMAGE");
    app.add_option("--out", options.out_dir, "Output folder, made when missing")
        ->required()
        ->type_name("DIR");
    app.add_option("--jobs", options.jobs, "Subjects run at once (default: the number of cores)")
        ->check(CLI::Range(1, 1 << 16))
        ->type_name("N");
    app.add_option("--subjects", options.subject_list,
                   "File of subject image paths, one per line; # starts a comment line")
        ->type_name("LIST");
    app.add_flag("--ignore-geometry", options.ignore_geometry,
                 "Warn of an atlas or subject image whose voxel-to-world affine differs from "
                 "the skeleton's instead of refusing it");
    app.add_option("subject_images", options.subject_images,
                   "Subject images, after those of --subjects")
        ->type_name("SUBJECT_IMAGE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            command_line.exit_status = app.exit(error, std::cout, std::cerr);
        } else {
            command_line.exit_status = refuse(error.what());
        }
        return command_line;
    }
    if (options.subject_list.empty() && options.subject_images.empty()) {
        command_line.exit_status =
            refuse("no subject image given, neither with --subjects nor as an argument");
    }
    return command_line;
}
