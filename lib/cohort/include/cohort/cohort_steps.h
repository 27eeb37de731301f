#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cohort/report.h"
#include "image/image_options.h"
#include "outputs/output_folder.h"
#include "records/provenance.h"
#include "records/resume.h"
#include "records/run_journal.h"
#include "roi/label_table.h"
#include "roi/report.h"
#include "running/report.h"
#include "running/shared_inputs.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"
#include "tracts/combined_layout.h"

// What a cohort run is asked, as its command line gives it.
struct CohortRequest {
    std::string lut_path;
    std::string skeleton_path;
    std::string atlas_path;
    std::string out_dir;
    int jobs = 1;
    std::string subject_list;  // empty when not given
    std::vector<std::string> subject_images;
    bool ignore_geometry = false;
    IdRule id_rule = IdRule::name;
    bool id_rule_given = false;
    bool resume = false;
    std::vector<std::string> metrics;  // --metrics, empty when not given
};

// A cohort as its subject list gave it, with the list's bytes: the list may be a pipe, which
// gives its bytes only once, so the bytes read are both the ones used and the ones hashed.
struct ListedCohort {
    std::string list_bytes;
    CohortSubjects cohort;
};

// The stage "list the subjects": the subject list read, as a bad list is refused (BadSubjects),
// and the cohort of it and the request's images (cohort_of).
ListedCohort list_cohort(const CohortRequest& request);

// The look-up table as read (it may be a pipe too) and parsed, the table's warnings told to
// `report`: the stage "read look-up table 'PATH'".
struct LookUpTable {
    std::string bytes;
    LabelTable table;
};
LookUpTable read_look_up_table(const std::string& path, roi::Report& report);

// The subjects of `cohort` run at `jobs` (jobs_within_descriptor_limit) at most at once.
int cohort_jobs(const CohortRequest& request, const CohortSubjects& cohort, RunningReport& report);

// A cohort run after its subjects and its look-up table are known, step by step in the order
// the program calls them. Each step throws RunError with its one line, named by its stage; a
// run that stops before or while its subjects run removes a journal that holds no subject,
// which would only stand for a run that left nothing to resume.
class CohortSteps {
  public:
    // Lays out the combined tables and enters the output folder (OutputFolders), refusing a
    // folder at an output's name, before any image is read.
    CohortSteps(const CohortRequest& request, const ImageOptions& image_options,
                ListedCohort listed, LookUpTable lut, int jobs, RunRecord record,
                RunningReport& running_report, CohortReport& report);
    CohortSteps(const CohortSteps&) = delete;
    CohortSteps& operator=(const CohortSteps&) = delete;

    // Everything before the first table is written: the shared inputs hashed, outputs over
    // inputs refused, the folder locked and cleared of stale partial files, the earlier run
    // resumed (with --resume), its provenance withdrawn, and the journal begun.
    void prepare();

    // Runs the subjects that are not resumed (run_cohort), and merges their outcomes with the
    // resumed ones in subject order.
    void run_subjects();

    // Each metric's group tables, the long table of a subject table's cohort, the tract table.
    void write_group_tables();

    // provenance.json, with the finishing time.
    void write_provenance();

    // Removes the journal, tells what became of it and of the subjects, and returns the exit
    // status (report_summary).
    int finish();

  private:
    template <typename Step>
    void dropping_an_empty_journal(const Step& step);

    const CohortRequest& request_;
    ListedCohort listed_;
    const std::string lut_bytes_;
    const int jobs_;
    RunRecord record_;
    RunningReport& running_report_;
    CohortReport& report_;
    const CombinedLayout layout_;
    const OutputFolders out_;
    const SharedInputs inputs_;
    SubjectRecords records_;
    const MetricOutputs metrics_;
    std::optional<OutputFolderLock> lock_;
    Resumption resumption_;
    std::optional<RunJournal> journal_;
    std::vector<SubjectOutcome> outcomes_;
};
