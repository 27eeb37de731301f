#include "cohort/provenance.h"

#include <nlohmann/json.hpp>

#include "cohort/cohort_summary.h"
#include "cohort/output_folder.h"
#include "cohort/subject_json.h"
#include "cohort/utc_time.h"
#include "common/table_file.h"

namespace {

// Members keep the order they are added in, each on a line of its own, so that two records
// compare line by line and only the time lines differ.
using Json = nlohmann::ordered_json;

const char* const what = "provenance record";

const char* status_text(SubjectStatus status) {
    switch (status) {
        case SubjectStatus::succeeded:
            return "succeeded";
        case SubjectStatus::partial:
            return "partly failed";
        case SubjectStatus::failed:
            break;
    }
    return "failed";
}

// Each metric's status by name: a subject that failed before any metric was tried failed in
// every metric it has, on the subject's reason.
Json metric_states_json(const std::vector<std::string>& metrics, const Subject& subject,
                        const SubjectOutcome& outcome) {
    Json states = Json::object();
    for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
        Json state;
        if (!acquired(subject, metric)) {
            state["status"] = "not acquired";
        } else if (metric_computed(outcome, metric)) {
            state["status"] = "succeeded";
        } else {
            state["status"] = "failed";
            state["reason"] =
                outcome.metric_states.empty() ? outcome.error : outcome.metric_errors[metric];
        }
        states[metrics[metric]] = std::move(state);
    }
    return states;
}

}  // namespace

std::size_t images_not_compared(const GeometryVerdict& atlas,
                                const std::vector<SubjectOutcome>& outcomes) {
    std::size_t count = atlas.evaluated && !atlas.compared() ? 1 : 0;
    for (const SubjectOutcome& outcome : outcomes) {
        if (outcome.geometry.evaluated && !outcome.geometry.compared()) ++count;
    }
    return count;
}

std::string provenance_text(const RunRecord& run, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes) {
    Json inputs = Json::array();
    for (const InputFile& input : run.shared_inputs) {
        inputs.push_back(input_json(input));
        if (input.role == "atlas") {
            inputs.back()["geometry"] = run.atlas_geometry.text();
        }
    }
    for (const SubjectOutcome& outcome : outcomes) {
        for (const InputFile& input : outcome.image_files) inputs.push_back(input_json(input));
    }
    Json subject_records = Json::array();
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        Json subject = {{"id", subjects[i].id}};
        const SubjectOutcome& outcome = outcomes[i];
        if (run.from_table) {
            std::size_t cell = 0;
            if (run.has_sessions) subject["session"] = subjects[i].carried[cell++];
            if (run.has_sites) subject["site"] = subjects[i].carried[cell++];
            if (cell < run.carried.size()) {
                Json columns = Json::object();
                for (; cell < run.carried.size(); ++cell) {
                    columns[run.carried[cell]] = subjects[i].carried[cell];
                }
                subject["columns"] = std::move(columns);
            }
            subject["images"] = subject_images_json(run.metrics, subjects[i]);
        } else {
            subject["image"] = subjects[i].image_path;
        }
        subject["status"] = status_text(outcome.status);
        if (outcome.status != SubjectStatus::succeeded) subject["reason"] = outcome.error;
        if (run.from_table)
            subject["metrics"] = metric_states_json(run.metrics, subjects[i], outcome);
        if (outcome.resumed) subject["resumed"] = true;
        if (!outcome.tables.empty()) subject["tables"] = tables_json(outcome.tables);
        subject["geometry"] = outcome.geometry.text();
        subject_records.push_back(std::move(subject));
    }
    const std::size_t succeeded = succeeded_count(outcomes);
    std::size_t partial = 0;
    for (const SubjectOutcome& outcome : outcomes) {
        partial += outcome.status == SubjectStatus::partial ? 1 : 0;
    }

    Json record;
    record["program"] = "skelvane_cohort_exe";
    record["version"] = SKELVANE_VERSION;
    record["command_line"] = run.command_line;
    if (run.from_table) record["metrics"] = run.metrics;
    record["started"] = utc_time_text(run.started);
    record["finished"] = utc_time_text(run.finished);
    record["inputs"] = std::move(inputs);
    record["subjects"] = std::move(subject_records);
    record["summary"] = {{"succeeded", succeeded}};
    if (partial > 0) record["summary"]["partly_failed"] = partial;
    record["summary"]["failed"] = outcomes.size() - succeeded - partial;
    // JSON text must be UTF-8, but a file name is any bytes: an invalid sequence becomes U+FFFD,
    // the replacement character, so the file stays readable by every parser and the altered
    // name shows as altered.
    return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void withdraw_provenance(const TableFolder& out_dir) {
    remove_table_file(out_dir.file(provenance_name), what);
}

void write_provenance(const TableFolder& out_dir, const RunRecord& run,
                      const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes) {
    replace_table_file(out_dir.file(provenance_name), provenance_text(run, subjects, outcomes),
                       what);
}
