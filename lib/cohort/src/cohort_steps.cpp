/*
 * Takes a cohort run from its subject list to its summary. The list, the look-up table and the
 * number of jobs are handed to the constructor, which lays out the combined tables and enters the
 * output folders. prepare then opens the journal that run_subjects and finish dereference, so it
 * has to come before both. run_subjects leaves one outcome per subject, in list order, and the
 * group tables, the provenance record and the summary are made from these.
 */
#include "cohort/cohort_steps.h"

#include <chrono>
#include <utility>

#include "cohort/cohort_run.h"
#include "cohort/cohort_summary.h"
#include "common/named_stage.h"
#include "common/run_error.h"
#include "common/text_file.h"
#include "digest/input_files.h"
#include "group_tables/group_table_files.h"
#include "group_tables/tract_table.h"
#include "roi/subject_table_writer.h"
#include "running/cohort_progress.h"
#include "running/descriptor_budget.h"

namespace {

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

// Copies from the cohort rather than moving, as the later steps still read the same fields there.
RunRecord with_cohort(RunRecord record, const CohortSubjects& cohort) {
    record.metrics = cohort.metrics;
    record.from_table = cohort.from_table;
    record.carried = cohort.carried;
    record.has_sessions = cohort.has_sessions;
    record.has_sites = cohort.has_sites;
    return record;
}

// Before any image is read: another user's folder, or a link planted for one, is never
// written in, and a folder at an output's name ends the run before any subject is read.
OutputFolders entered_output_folder(const CohortRequest& request, const CohortSubjects& cohort) {
    return named_stage("enter the output folder", [&] {
        OutputFolders entered(request.out_dir,
                              cohort.from_table ? cohort.metrics : std::vector<std::string>());
        refuse_folders_at_output_names(entered, cohort.from_table, cohort.subjects);
        return entered;
    });
}

void tell_resumption(const ResumeNote& note, CohortReport& report) {
    switch (note.kind) {
        case ResumeNote::Kind::resumed:
            report.resumed(note.source, note.taken, note.total);
            return;
        case ResumeNote::Kind::untrusted:
            report.record_untrusted(note.reason);
            return;
        case ResumeNote::Kind::no_record:
            report.nothing_to_resume(note.source);
            return;
        case ResumeNote::Kind::changed:
            report.input_changed(note.reason, note.source);
            return;
    }
}

}  // namespace

ListedCohort list_cohort(const CohortRequest& request) {
    ListedCohort listed;
    // The bytes are kept beside the cohort parsed from them because prepare hands them on for
    // hashing; they stay empty when the request names no list.
    listed.list_bytes = named_stage("list the subjects", [&] {
        if (request.subject_list.empty()) return std::string();
        return subject_list_bytes(request.subject_list);
    });
    listed.cohort = named_stage("list the subjects", [&] {
        return cohort_of(request.subject_list, listed.list_bytes, request.subject_images,
                         request.id_rule, request.id_rule_given, request.metrics);
    });
    return listed;
}

LookUpTable read_look_up_table(const std::string& path, roi::Report& report) {
    const std::string stage = "read look-up table '" + path + "'";
    LookUpTable lut;
    lut.bytes = named_stage(stage, [&] { return read_text_file(path, "look-up table"); });
    lut.table = named_stage(stage, [&] { return roi::parse_label_table(path, lut.bytes, report); });
    return lut;
}

int cohort_jobs(const CohortRequest& request, const CohortSubjects& cohort, RunningReport& report) {
    return jobs_within_descriptor_limit(request.jobs, cohort.subjects.size(), cohort.metrics.size(),
                                        report);
}

// Members are initialised in the order the class declares them, whatever the order here. That
// order has to keep listed_ ahead of record_ and out_, layout_ ahead of inputs_, since the layout
// reads lut.table before it is moved away, and out_ and record_ ahead of records_. inputs_ points
// at this object's own layout_.
CohortSteps::CohortSteps(const CohortRequest& request, const ImageOptions& image_options,
                         ListedCohort listed, LookUpTable lut, int jobs, RunRecord record,
                         RunningReport& running_report, CohortReport& report)
    : request_(request),
      listed_(std::move(listed)),
      lut_bytes_(std::move(lut.bytes)),
      jobs_(jobs),
      record_(with_cohort(std::move(record), listed_.cohort)),
      running_report_(running_report),
      report_(report),
      layout_(named_stage(
          "lay out the combined tables",
          [&] { return tracts::combined_layout(roi::subject_table_labels(lut.table)); })),
      out_(entered_output_folder(request, listed_.cohort)),
      inputs_{std::move(lut.table), &layout_,      request.skeleton_path,
              request.atlas_path,   image_options, request.ignore_geometry},
      records_(out_.out(), record_),
      metrics_{listed_.cohort.metrics, out_.metrics(), listed_.cohort.from_table} {}

// Runs `step`; when it ends in a RunError, removes a journal that holds no subjects, which would
// give --resume nothing to take, and passes the error on. A journal with subjects stays. journal_
// is still empty if prepare fails before opening it, hence the first test.
template <typename Step>
void CohortSteps::dropping_an_empty_journal(const Step& step) {
    try {
        step();
    } catch (const RunError&) {
        if (journal_ && !journal_->holds_subjects()) journal_->remove();
        throw;
    }
}

void CohortSteps::prepare() {
    dropping_an_empty_journal([&] {
        const std::vector<TableFolder>& folders = out_.metrics();
        record_.shared_inputs = hashed_shared_inputs(
            {request_.lut_path, request_.skeleton_path, request_.atlas_path, request_.subject_list},
            lut_bytes_, listed_.list_bytes);
        // A large cohort's table is tens of megabytes, needed no more once it is hashed.
        std::string().swap(listed_.list_bytes);
        // Needs the shared inputs gathered above, and comes before the steps that remove or write
        // files in the folder, so that a run whose outputs would land on its own inputs is refused
        // first.
        refuse_outputs_over_inputs(request_.out_dir, metric_paths(folders),
                                   listed_.cohort.from_table, listed_.cohort.subjects,
                                   record_.shared_inputs);
        // Taken before the partial files are removed, as those of another run still at work in
        // this folder would look just as stale.
        lock_.emplace(out_.out());
        remove_stale_partial_files(out_.out());
        if (listed_.cohort.from_table) {
            for (const TableFolder& folder : folders) remove_stale_partial_files(folder);
        }
        if (request_.resume) {
            resumption_ = named_stage("resume the earlier run", [&] {
                return resume_earlier_run(out_.out(), listed_.cohort, folders,
                                          record_.shared_inputs, layout_, request_.ignore_geometry,
                                          jobs_);
            });
            tell_resumption(resumption_.note, report_);
        }
        // Only after the earlier run has been read for resumption. From here until
        // write_provenance the folder should hold no record, so that an interrupted run does not
        // pass for a finished one.
        withdraw_provenance(out_.out());
        // Starts from the lines of the resumed subjects, so that if this run is interrupted too,
        // the next --resume still finds them.
        journal_.emplace(out_.out(), record_.shared_inputs, listed_.cohort.metrics,
                         resumption_.journal_lines);
        // As large as the journal itself for a large cohort, and needed no more.
        std::string().swap(resumption_.journal_lines);
    });
}

void CohortSteps::run_subjects() {
    const std::vector<Subject>& subjects = listed_.cohort.subjects;
    std::vector<SubjectOutcome> read_outcomes;
    dropping_an_empty_journal([&] {
        // Which subjects are read is known only once the earlier run is; without --resume
        // every subject is read, from the cohort's own list.
        std::vector<Subject> to_read;
        if (request_.resume) {
            for (std::size_t i = 0; i < subjects.size(); ++i) {
                // Resumed subjects never reach run_cohort, which keeps the records of those it
                // reads, so theirs are kept here.
                if (resumption_.outcomes[i].resumed) {
                    records_.keep(subjects[i], resumption_.outcomes[i]);
                } else {
                    to_read.push_back(subjects[i]);
                }
            }
        }
        // Both choices are lvalues, so this refers to one of the two lists without copying it.
        const std::vector<Subject>& read = request_.resume ? to_read : subjects;
        CohortProgress progress = start_progress(running_report_, read.size());
        read_outcomes = named_stage("run the subjects", [&] {
            return run_cohort(read, inputs_, request_.out_dir, jobs_, progress,
                              record_.atlas_geometry, &*journal_, &metrics_, &records_);
        });
    });
    outcomes_ = std::move(resumption_.outcomes);
    if (request_.resume) {
        // Puts the new outcomes back in list order: `next` advances only at subjects that were
        // read. With subjects 0 and 2 of four resumed, read_outcomes[0] goes to subject 1 and
        // read_outcomes[1] to subject 3.
        for (std::size_t i = 0, next = 0; i < subjects.size(); ++i) {
            if (!outcomes_[i].resumed) outcomes_[i] = std::move(read_outcomes[next++]);
        }
    } else {
        outcomes_ = std::move(read_outcomes);
    }
    // Swapping with an empty vector gives the memory back now; clear() would keep the capacity.
    std::vector<SubjectOutcome>().swap(read_outcomes);
    if (const std::size_t n = images_not_compared(record_.atlas_geometry, outcomes_)) {
        report_.images_not_compared(n);
    }
}

void CohortSteps::write_group_tables() {
    const std::vector<TableFolder>& folders = out_.metrics();
    // `metric` indexes the folders and each outcome's metrics alike, so both must keep the same
    // order. The leading :: below reaches the free function, which this method's own name would
    // otherwise hide.
    for (std::size_t metric = 0; metric < folders.size(); ++metric) {
        ::write_group_tables(folders[metric], listed_.cohort.subjects, outcomes_, layout_.labels,
                             metric, listed_.cohort.carried, &records_);
    }
    if (listed_.cohort.from_table) {
        write_group_long_table(out_.out(), listed_.cohort.subjects, outcomes_,
                               listed_.cohort.metrics, layout_.labels, listed_.cohort.carried,
                               &records_);
    }
    write_tract_table(out_.out(), inputs_.table, layout_);
}

void CohortSteps::write_provenance() {
    // Set before the record is written, as the record is passed on with it.
    record_.finished = std::chrono::system_clock::now();
    named_stage("write provenance record '" + out_.out().file(provenance_name).path + "'", [&] {
        ::write_provenance(out_.out(), record_, listed_.cohort.subjects, outcomes_, &records_);
    });
}

int CohortSteps::finish() {
    // The journal goes last, once the tables and the provenance record are written, so that an
    // interruption before this leaves it for --resume. Trouble with it is only reported: the value
    // returned comes from the outcomes' summary.
    if (const std::string failure = journal_->error(); !failure.empty()) {
        report_.journal_incomplete(failure);
    }
    if (const std::string failure = journal_->remove(); !failure.empty()) {
        report_.journal_left(failure);
    }
    return report_summary(outcomes_, report_);
}
