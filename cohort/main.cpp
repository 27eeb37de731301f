#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>

#include "cohort/cohort_steps.h"
#include "cohort_options.h"
#include "common/run_error.h"
#include "common/standard_output.h"
#include "console_report.h"
#include "image/image_options.h"
#include "records/subject_listing.h"
#include "roi/report.h"
#include "common/memory_reuse.h"

namespace {

// The exit statuses beside report_summary's 0, 1 (some subjects failed) and 4 (every one did),
// so that a script can tell a cohort to fix from inputs to fix.
constexpr int bad_subjects_status = 2;      // as a bad command line
constexpr int nothing_computed_status = 3;  // a shared input or the output folder failed

int run(const CohortOptions& options, const ImageOptions& image_options, RunRecord record) {
    ListedCohort listed = list_cohort(options);
    if (!options.list_subjects.empty()) {
        std::cout << (options.list_subjects == "json" ? subject_listing_json(listed.cohort)
                                                      : subject_listing_tsv(listed.cohort))
                  << std::flush;
        return 0;
    }
    ConsoleReport report(std::cerr, isatty(STDERR_FILENO) == 1);
    const int jobs = cohort_jobs(options, listed.cohort, report);
    roi::WarningLines lut_warnings;
    LookUpTable lut = read_look_up_table(options.lut_path, lut_warnings);
    std::cerr << lut_warnings.text() << std::flush;
    CohortSteps steps(options, image_options, std::move(listed), std::move(lut), jobs,
                      std::move(record), report, report);
    steps.prepare();
    steps.run_subjects();
    steps.write_group_tables();
    steps.write_provenance();
    return steps.finish();
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    watch_standard_output(std::cout);
    // A file size limit then fails the write with EFBIG, which stops the run with one line and
    // leaves its journal, instead of killing it midway.
    std::signal(SIGXFSZ, SIG_IGN);
    RunRecord record;
    record.started = std::chrono::system_clock::now();
    record.command_line.assign(argv, argv + argc);
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.exit_status) {
        return status_after_standard_output(*command_line.exit_status, std::cout, std::cerr);
    }
    // FSLOUTPUTTYPE tells the image tools how to write images; this program writes none, so
    // images are read whatever it holds, as under a valid type.
    const ImageOptions image_options =
        image_options_from("NIFTI_GZ", std::getenv("FSLMULTIFILEQUIT"));
    try {
        return run(command_line.options, image_options, std::move(record));
    } catch (const BadSubjects& error) {
        std::cerr << error.what() << std::endl;
        return bad_subjects_status;
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return nothing_computed_status;
    } catch (const std::bad_alloc&) {
        std::cerr << "not enough memory to run the cohort" << std::endl;
        return nothing_computed_status;
    }
}
