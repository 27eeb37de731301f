#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cohort/cohort_progress.h"
#include "cohort/cohort_run.h"
#include "cohort/cohort_subjects.h"
#include "cohort/cohort_summary.h"
#include "cohort/group_table_files.h"
#include "cohort/input_files.h"
#include "cohort/output_folder.h"
#include "cohort/provenance.h"
#include "cohort_options.h"
#include "common/named_stage.h"
#include "common/run_error.h"
#include "common/standard_output.h"
#include "common/text_file.h"
#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/subject_table_writer.h"
#include "tracts/combined_layout.h"

namespace {

int run(const CohortOptions& options, const ImageOptions& image_options, RunRecord record) {
    // The subject list and the look-up table may be pipes, which give their bytes only once:
    // the bytes read are both the ones used and the ones hashed.
    const std::string list_bytes = named_stage("list the subjects", [&] {
        if (options.subject_list.empty()) return std::string();
        return read_text_file(options.subject_list, "subject list");
    });
    const std::vector<Subject> subjects = named_stage("list the subjects", [&] {
        return cohort_subjects(options.subject_list, list_bytes, options.subject_images);
    });
    const std::string reading_lut = "read look-up table '" + options.lut_path + "'";
    const std::string lut_bytes =
        named_stage(reading_lut, [&] { return read_text_file(options.lut_path, "look-up table"); });
    LabelTable table = named_stage(reading_lut, [&] {
        return roi::parse_label_table(options.lut_path, lut_bytes, std::cerr);
    });
    const CombinedLayout layout = named_stage("lay out the combined tables", [&] {
        return tracts::combined_layout(roi::subject_table_labels(table));
    });
    record.shared_inputs = hashed_shared_inputs(
        {options.lut_path, options.skeleton_path, options.atlas_path, options.subject_list},
        lut_bytes, list_bytes);
    create_output_folder(options.out_dir);
    refuse_outputs_over_inputs(options.out_dir, subjects, record.shared_inputs);
    const OutputFolderLock lock(options.out_dir);
    remove_stale_partial_files(options.out_dir);
    withdraw_provenance(options.out_dir);

    CohortProgress progress =
        start_progress(std::cerr, isatty(STDERR_FILENO) == 1, subjects.size());
    const std::vector<SubjectOutcome> outcomes = named_stage("run the subjects", [&] {
        return run_cohort(subjects, std::move(table), layout, options.skeleton_path,
                          options.atlas_path, image_options, options.out_dir, options.jobs,
                          progress, options.ignore_geometry, record.atlas_geometry);
    });
    if (const std::size_t n = images_not_compared(record.atlas_geometry, outcomes)) {
        std::cerr << "warning: the geometry of " << n << (n == 1 ? " image" : " images")
                  << " could not be compared with the skeleton's: one of them holds none"
                  << std::endl;
    }

    write_group_tables(options.out_dir, subjects, outcomes, layout.labels);
    record.finished = std::chrono::system_clock::now();
    const std::string provenance_path = output_path(options.out_dir, "provenance.json");
    named_stage("write provenance record '" + provenance_path + "'",
                [&] { write_provenance(options.out_dir, record, subjects, outcomes); });
    return report_summary(outcomes, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    watch_standard_output(std::cout);
    RunRecord record;
    record.started = std::chrono::system_clock::now();
    record.command_line.assign(argv, argv + argc);
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.exit_status) {
        return status_after_standard_output(*command_line.exit_status, std::cout, std::cerr);
    }
    const ImageOptions image_options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    try {
        return run(command_line.options, image_options, std::move(record));
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "not enough memory to run the cohort" << std::endl;
        return 1;
    }
}
