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
        if (run.from_table) {
            subject["images"] = subject_images_json(run.metrics, subjects[i]);
        } else {
            subject["image"] = subjects[i].image_path;
        }
        const bool ok = outcomes[i].status == SubjectStatus::succeeded;
        subject["status"] = ok ? "succeeded" : "failed";
        if (!ok) subject["reason"] = outcomes[i].error;
        if (outcomes[i].resumed) subject["resumed"] = true;
        if (!outcomes[i].tables.empty()) subject["tables"] = tables_json(outcomes[i].tables);
        subject["geometry"] = outcomes[i].geometry.text();
        subject_records.push_back(std::move(subject));
    }
    const std::size_t succeeded = succeeded_count(outcomes);

    Json record;
    record["program"] = "skelvane_cohort_exe";
    record["version"] = SKELVANE_VERSION;
    record["command_line"] = run.command_line;
    if (run.from_table) record["metrics"] = run.metrics;
    record["started"] = utc_time_text(run.started);
    record["finished"] = utc_time_text(run.finished);
    record["inputs"] = std::move(inputs);
    record["subjects"] = std::move(subject_records);
    record["summary"] = {{"succeeded", succeeded}, {"failed", outcomes.size() - succeeded}};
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
