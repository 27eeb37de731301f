#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cohort/cohort_progress.h"
#include "cohort/cohort_run.h"
#include "cohort/cohort_subjects.h"
#include "cohort/cohort_summary.h"
#include "cohort/descriptor_budget.h"
#include "cohort/group_table_files.h"
#include "cohort/input_files.h"
#include "cohort/memory_reuse.h"
#include "cohort/output_folder.h"
#include "cohort/provenance.h"
#include "cohort/resume.h"
#include "cohort/run_journal.h"
#include "cohort/subject_listing.h"
#include "cohort/tract_table.h"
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

// The exit statuses beside report_summary's 0, 1 (some subjects failed) and 4 (every one did),
// so that a script can tell a cohort to fix from inputs to fix.
constexpr int bad_subjects_status = 2;      // as a bad command line
constexpr int nothing_computed_status = 3;  // a shared input or the output folder failed

// A subject list that cannot be read is a bad subject list, which a script tells apart from a
// failed shared input.
std::string subject_list_bytes(const std::string& path) {
    return refusing_subjects([&] { return read_text_file(path, "subject list"); });
}

std::vector<std::string> metric_paths(const std::vector<TableFolder>& folders) {
    std::vector<std::string> paths;
    for (const TableFolder& folder : folders) paths.push_back(folder.path);
    return paths;
}

int run(const CohortOptions& options, const ImageOptions& image_options, RunRecord record) {
    // The subject list and the look-up table may be pipes, which give their bytes only once:
    // the bytes read are both the ones used and the ones hashed.
    std::string list_bytes = named_stage("list the subjects", [&] {
        if (options.subject_list.empty()) return std::string();
        return subject_list_bytes(options.subject_list);
    });
    const CohortSubjects cohort = named_stage("list the subjects", [&] {
        return cohort_of(options.subject_list, list_bytes, options.subject_images, options.id_rule,
                         options.id_rule_given, options.metrics);
    });
    if (!options.list_subjects.empty()) {
        std::cout << (options.list_subjects == "json" ? subject_listing_json(cohort)
                                                      : subject_listing_tsv(cohort))
                  << std::flush;
        return 0;
    }
    const std::vector<Subject>& subjects = cohort.subjects;
    const int jobs = jobs_within_descriptor_limit(options.jobs, subjects.size(),
                                                  cohort.metrics.size(), std::cerr);
    const std::string reading_lut = "read look-up table '" + options.lut_path + "'";
    const std::string lut_bytes =
        named_stage(reading_lut, [&] { return read_text_file(options.lut_path, "look-up table"); });
    LabelTable table = named_stage(reading_lut, [&] {
        return roi::parse_label_table(options.lut_path, lut_bytes, std::cerr);
    });
    const CombinedLayout layout = named_stage("lay out the combined tables", [&] {
        return tracts::combined_layout(roi::subject_table_labels(table));
    });
    // Before any image is read: another user's folder, or a link planted for one, is never
    // written in, and a folder at an output's name ends the run before any subject is read.
    const OutputFolders out = named_stage("enter the output folder", [&] {
        OutputFolders entered(options.out_dir,
                              cohort.from_table ? cohort.metrics : std::vector<std::string>());
        refuse_folders_at_output_names(entered, cohort.from_table, subjects);
        return entered;
    });
    const SharedInputs inputs{std::move(table),   &layout,       options.skeleton_path,
                              options.atlas_path, image_options, options.ignore_geometry};
    record.metrics = cohort.metrics;
    record.from_table = cohort.from_table;
    record.carried = cohort.carried;
    record.has_sessions = cohort.has_sessions;
    record.has_sites = cohort.has_sites;
    SubjectRecords records(out.out(), record);
    const std::vector<TableFolder>& folders = out.metrics();
    const MetricOutputs metrics{cohort.metrics, folders, cohort.from_table};
    std::optional<OutputFolderLock> lock;
    Resumption resumption;
    std::optional<RunJournal> journal;
    // Everything before the first table is written.
    const auto prepare = [&] {
        record.shared_inputs = hashed_shared_inputs(
            {options.lut_path, options.skeleton_path, options.atlas_path, options.subject_list},
            lut_bytes, list_bytes);
        // A large cohort's table is tens of megabytes, needed no more once it is hashed.
        std::string().swap(list_bytes);
        refuse_outputs_over_inputs(options.out_dir, metric_paths(folders), cohort.from_table,
                                   subjects, record.shared_inputs);
        lock.emplace(out.out());
        remove_stale_partial_files(out.out());
        if (cohort.from_table) {
            for (const TableFolder& folder : folders) remove_stale_partial_files(folder);
        }
        if (options.resume) {
            resumption = named_stage("resume the earlier run", [&] {
                return resume_earlier_run(out.out(), cohort, folders, record.shared_inputs, layout,
                                          options.ignore_geometry, jobs);
            });
            std::cerr << resumption.note << std::endl;
        }
        withdraw_provenance(out.out());
        journal.emplace(out.out(), record.shared_inputs, cohort.metrics, resumption.journal_lines);
        // As large as the journal itself for a large cohort, and needed no more.
        std::string().swap(resumption.journal_lines);
    };
    std::vector<Subject> to_read;
    std::vector<SubjectOutcome> read_outcomes;
    const auto run_subjects = [&](CohortProgress& progress) {
        read_outcomes = named_stage("run the subjects", [&] {
            // Without --resume every subject is read, from the cohort's own list.
            return run_cohort(options.resume ? to_read : subjects, inputs, options.out_dir, jobs,
                              progress, record.atlas_geometry, &*journal, &metrics, &records);
        });
    };
    try {
        prepare();
        // Which subjects are read is known only once the earlier run is.
        if (options.resume) {
            for (std::size_t i = 0; i < subjects.size(); ++i) {
                if (resumption.outcomes[i].resumed) {
                    records.keep(subjects[i], resumption.outcomes[i]);
                } else {
                    to_read.push_back(subjects[i]);
                }
            }
        }
        CohortProgress progress = start_progress(std::cerr, isatty(STDERR_FILENO) == 1,
                                                 options.resume ? to_read.size() : subjects.size());
        run_subjects(progress);
    } catch (const RunError&) {
        // A journal of no subject would only stand for a run that left nothing to resume.
        if (journal && !journal->holds_subjects()) journal->remove();
        throw;
    }
    std::vector<SubjectOutcome> outcomes = std::move(resumption.outcomes);
    if (options.resume) {
        for (std::size_t i = 0, next = 0; i < subjects.size(); ++i) {
            if (!outcomes[i].resumed) outcomes[i] = std::move(read_outcomes[next++]);
        }
    } else {
        outcomes = std::move(read_outcomes);
    }
    std::vector<SubjectOutcome>().swap(read_outcomes);
    if (const std::size_t n = images_not_compared(record.atlas_geometry, outcomes)) {
        std::cerr << "warning: the geometry of " << n << (n == 1 ? " image" : " images")
                  << " could not be compared with the skeleton's: one of them holds none"
                  << std::endl;
    }

    for (std::size_t metric = 0; metric < folders.size(); ++metric) {
        write_group_tables(folders[metric], subjects, outcomes, layout.labels, metric,
                           cohort.carried, &records);
    }
    if (cohort.from_table) {
        write_group_long_table(out.out(), subjects, outcomes, cohort.metrics, layout.labels,
                               cohort.carried, &records);
    }
    write_tract_table(out.out(), inputs.table, layout);
    record.finished = std::chrono::system_clock::now();
    named_stage("write provenance record '" + out.out().file(provenance_name).path + "'",
                [&] { write_provenance(out.out(), record, subjects, outcomes, &records); });
    if (const std::string failure = journal->error(); !failure.empty()) {
        std::cerr << "warning: " << failure
                  << "; a run killed meanwhile could not have been resumed" << std::endl;
    }
    if (const std::string failure = journal->remove(); !failure.empty()) {
        std::cerr << "warning: " << failure << std::endl;
    }
    return report_summary(outcomes, std::cerr);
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
