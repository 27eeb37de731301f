/*
 * Turns the arguments of a run into a CommandLine, binding each option to a field of CohortOptions
 * so that parsing fills the fields in place. Defaults are stored before the parse, and the rules
 * that depend on several options together are checked after it. Bad input ends in refuse, which
 * prints the reason and gives the status that the caller stores in exit_status. An exit_status
 * left empty means the options passed these checks and the run may go on. Whether the named files
 * exist or can be read is not checked here.
 */
#include "cohort_options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <map>

#include "running/core_count.h"

namespace {

// CLI11 ends a bad command line with codes from 100 up; the shell convention is 2.
constexpr int usage_error_status = 2;

// Prints one line on standard error and returns the status instead of exiting, so that the caller
// decides when the process ends.
int refuse(const std::string& reason) {
    std::cerr << "cannot read command line: " << reason << " (see --help)" << std::endl;
    return usage_error_status;
}

}  // namespace

// Works in three steps: declare the options, parse, then check what the parser was not told. The
// options are bound by reference to command_line, so it must outlive the parse. When exit_status
// is set, the other fields may be only partly filled.
CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine command_line;
    CohortOptions& options = command_line.options;
    // Must come before the parse: the parser leaves a bound field alone when its option is not
    // given, so this value stands unless --jobs replaces it.
    options.jobs = default_jobs(core_count(), std::getenv("SLURM_CPUS_PER_TASK"));

    CLI::App app(
        "Runs skelvane_exe and then tractmerge_exe on every subject image, all against one "
        "look-up table, skeleton and atlas, writing DIR/ID_ROIout.csv and DIR/ID_combined.csv "
        "for each subject (ID: the image's file name without folder and extension, or as "
        "--id-from says), then DIR/group_average.csv and DIR/group_nvoxels.csv with one row per "
        "subject. From a subject table of several metrics, each metric's tables go to "
        "DIR/METRIC/ and every cell of them to DIR/group_long.csv. Every run writes "
        "DIR/tracts.csv, which tells what each column of the group tables is.",
        "skelvane_cohort_exe");
    app.footer(
        "--lut, --skeleton, --atlas and --out are required, but with --list-subjects.\n\n"
        "Subject table: a CSV or TSV file whose header names the ID column first (id, "
        "participant_id, subject_id or subject, in any letter case) and then one column per "
        "metric (id,FA,MD,AD,RD), one line per subject with its ID and its image of each "
        "metric; relative image paths are relative to the table's folder, and an empty cell "
        "is a metric not acquired. Columns session (or session_id) and site (or site_id) are "
        "carried into the group tables, as is every column that --metrics leaves out (age, "
        "sex, ...). A subject is an ID in a session; its tables are named "
        "ID_ses-SESSION_ROIout.csv and ID_ses-SESSION_combined.csv.\n\n"
        "Exit status: 0 every subject's every metric was computed; 1 some subjects' metrics "
        "failed (the group tables hold the others); 2 a bad command line or subject list or "
        "table; 3 nothing could be computed (a look-up table, skeleton or atlas that cannot be "
        "used, an output folder that cannot be written); 4 none of the subjects could be "
        "computed, every one failed.");
    app.set_version_flag("--version", std::string("skelvane_cohort_exe ") + SKELVANE_VERSION);
    // Required unless --list-subjects, which reads the subjects alone.
    CLI::Option* const shared[] = {
        app.add_option("--lut", options.lut_path,
                       "Look-up table: atlas value, label (tab-separated)")
            ->type_name("FILE"),
        app.add_option("--skeleton", options.skeleton_path, "Skeleton mask image")
            ->type_name("IMAGE"),
        app.add_option("--atlas", options.atlas_path, "Label atlas image")->type_name("IMAGE"),
        app.add_option("--out", options.out_dir, "Output folder, made when missing")
            ->type_name("DIR")};
    // The range applies only to a number given on the command line, so --jobs 0 is refused, while
    // the default set above does not pass through it.
    app.add_option("--jobs", options.jobs,
                   "Subjects run at once (default: the CPUs this process may use, by its "
                   "affinity mask, and no more than SLURM_CPUS_PER_TASK in a SLURM job)")
        ->check(CLI::Range(1, 1 << 16))
        ->type_name("N");
    app.add_option("--subjects", options.subject_list,
                   "File of subject image paths, one per line (# starts a comment line), or a "
                   "subject table (see below)")
        ->type_name("LIST");
    // Holds the rule as text until the parse is over; the initial value is the default rule.
    std::string id_rule = "name";
    CLI::Option* id_from =
        app.add_option("--id-from", id_rule,
                       "Subject IDs of a list or of the arguments: name (the file name without "
                       "extension, the default), bids (the path's sub-<label> and ses-<label>: "
                       "sub-01_ses-2) or folder (the name of the image's folder)")
            ->check(CLI::IsMember({"name", "bids", "folder"}))
            ->type_name("RULE");
    // One argument is split at its commas: FA,MD is stored as two names, in that order.
    app.add_option("--metrics", options.metrics,
                   "The metric columns of the subject table, in the order their tables are "
                   "written; its other columns are carried into the group tables")
        ->delimiter(',')
        ->type_name("M,...");
    app.add_option("--list-subjects", options.list_subjects,
                   "Print the subjects as they are resolved (ID, session, site, carried columns, "
                   "metric, image path) as tsv or json on standard output, and exit; reads no "
                   "image")
        ->check(CLI::IsMember({"tsv", "json"}))
        ->type_name("FORMAT");
    app.add_flag("--resume", options.resume,
                 "Take every subject whose tables an earlier run in DIR wrote, with the same "
                 "look-up table, skeleton, atlas and subject images, instead of reading it "
                 "again");
    app.add_flag("--ignore-geometry", options.ignore_geometry,
                 "Warn of an atlas or subject image whose voxel-to-world affine differs from "
                 "the skeleton's instead of refusing it");
    app.add_option("subject_images", options.subject_images,
                   "Subject images, after those of --subjects")
        ->type_name("SUBJECT_IMAGE");

    try {
        // The parser throws for --help and --version too, not only for errors, so the handler has
        // to tell the two apart.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Success here means that help or the version was asked for: app.exit prints the text and
        // gives 0. Every other code is replaced by the status of refuse.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            command_line.exit_status = app.exit(error, std::cout, std::cerr);
        } else {
            command_line.exit_status = refuse(error.what());
        }
        return command_line;
    }
    // Checked by hand because a plain required option would also be demanded with --list-subjects.
    if (options.list_subjects.empty()) {
        for (const CLI::Option* option : shared) {
            // Stops at the first one left out, in the order of the array: with both --skeleton and
            // --atlas missing, only --skeleton is reported.
            if (option->count() == 0) {
                command_line.exit_status = refuse(option->get_name() + " is required");
                return command_line;
            }
        }
    }
    // Tells an explicit --id-from name from the default, which the rule alone cannot show.
    options.id_rule_given = id_from->count() > 0;
    const std::map<std::string, IdRule> rules{
        {"name", IdRule::name}, {"bids", IdRule::bids}, {"folder", IdRule::folder}};
    // at() throws on an unknown key, outside the try block above. The membership check on
    // --id-from prevents that, so a new rule has to be added both there and in this map.
    options.id_rule = rules.at(id_rule);
    // Applies to --list-subjects as well. Only the presence of a list is checked, so a list file
    // that names no subject passes here.
    if (options.subject_list.empty() && options.subject_images.empty()) {
        command_line.exit_status =
            refuse("no subject image given, neither with --subjects nor as an argument");
    }
    return command_line;
}
