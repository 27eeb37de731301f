#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cohort_options.h"
#include "cohort_progress.h"
#include "cohort_run.h"
#include "cohort_subjects.h"
#include "cohort_summary.h"
#include "group_table_files.h"
#include "image/image_options.h"
#include "input_files.h"
#include "label_table.h"
#include "output_folder.h"
#include "provenance.h"
#include "run_error.h"

namespace {

int run(const CohortOptions& options, const ImageOptions& image_options, RunRecord record) {
    const std::vector<Subject> subjects =
        cohort_subjects(options.subject_list, options.subject_images);
    LabelTable table = read_label_table(options.lut_path, std::cerr);
    record.shared_inputs = hashed_shared_inputs(options);
    create_output_folder(options.out_dir);

    CohortProgress progress =
        start_progress(std::cerr, isatty(STDERR_FILENO) == 1, subjects.size());
    const std::vector<SubjectOutcome> outcomes =
        run_cohort(subjects, std::move(table), options.skeleton_path, options.atlas_path,
                   image_options, options.out_dir, options.jobs, progress);

    write_group_tables(options.out_dir, subjects, outcomes);
    record.finished = std::chrono::system_clock::now();
    write_provenance(options.out_dir, record, subjects, outcomes);
    return report_summary(outcomes, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    RunRecord record;
    record.started = std::chrono::system_clock::now();
    record.command_line.assign(argv, argv + argc);
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.exit_status) return *command_line.exit_status;
    const ImageOptions image_options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    try {
        return run(command_line.options, image_options, std::move(record));
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
