#include "cohort/provenance.h"

#include <functional>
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

Json subject_record(const RunRecord& run, const Subject& of, const SubjectOutcome& outcome) {
    Json subject = {{"id", of.id}};
    if (run.from_table) {
        std::size_t cell = 0;
        if (run.has_sessions) subject["session"] = of.carried[cell++];
        if (run.has_sites) subject["site"] = of.carried[cell++];
        if (cell < run.carried.size()) {
            Json columns = Json::object();
            for (; cell < run.carried.size(); ++cell) columns[run.carried[cell]] = of.carried[cell];
            subject["columns"] = std::move(columns);
        }
        subject["images"] = subject_images_json(run.metrics, of);
    } else {
        subject["image"] = of.image_path;
    }
    subject["status"] = status_text(outcome.status);
    if (outcome.status != SubjectStatus::succeeded) subject["reason"] = outcome.error;
    if (run.from_table) subject["metrics"] = metric_states_json(run.metrics, of, outcome);
    if (outcome.resumed) subject["resumed"] = true;
    if (!outcome.tables.empty()) subject["tables"] = tables_json(outcome.tables);
    subject["geometry"] = outcome.geometry.text();
    return subject;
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

void provenance_pieces(const RunRecord& run, const std::vector<Subject>& subjects,
                       const std::vector<SubjectOutcome>& outcomes,
                       const std::function<void(const std::string&)>& piece) {
    // The record is written as the whole document's dump(2) would give it, one member and one
    // element at a time, so that it is never held whole: a cohort of 100,000 subjects would
    // otherwise hold hundreds of megabytes for a few numbers per subject. JSON text must be
    // UTF-8, but a file name is any bytes: an invalid sequence becomes U+FFFD, the replacement
    // character, so the file stays readable by every parser and the altered name shows as
    // altered.
    const auto value_text = [](const Json& value, const std::string& margin) {
        std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
        // A JSON string holds no line feed of its own: each one starts a line of the layout.
        std::string indented;
        indented.reserve(text.size() + text.size() / 8);
        for (const char c : text) {
            indented += c;
            if (c == '\n') indented += margin;
        }
        return indented;
    };
    bool first_member = true;
    const auto member = [&](const std::string& key, const Json& value) {
        piece((first_member ? "{\n  " : ",\n  ") + Json(key).dump() + ": " +
              value_text(value, "  "));
        first_member = false;
    };
    // An array member whose elements are given one at a time by `elements`, called with a
    // function that takes each.
    const auto array_member = [&](const std::string& key, const auto& elements) {
        piece((first_member ? "{\n  " : ",\n  ") + Json(key).dump() + ": [");
        first_member = false;
        bool first_element = true;
        elements([&](const Json& element) {
            piece((first_element ? "\n    " : ",\n    ") + value_text(element, "    "));
            first_element = false;
        });
        piece(first_element ? "]" : "\n  ]");
    };

    member("program", "skelvane_cohort_exe");
    member("version", SKELVANE_VERSION);
    member("command_line", run.command_line);
    if (run.from_table) member("metrics", run.metrics);
    member("started", utc_time_text(run.started));
    member("finished", utc_time_text(run.finished));
    array_member("inputs", [&](const auto& element) {
        for (const InputFile& input : run.shared_inputs) {
            Json record = input_json(input);
            if (input.role == "atlas") record["geometry"] = run.atlas_geometry.text();
            element(record);
        }
        for (const SubjectOutcome& outcome : outcomes) {
            for (const InputFile& input : outcome.image_files) element(input_json(input));
        }
    });
    array_member("subjects", [&](const auto& element) {
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            element(subject_record(run, subjects[i], outcomes[i]));
        }
    });
    const std::size_t succeeded = succeeded_count(outcomes);
    std::size_t partial = 0;
    for (const SubjectOutcome& outcome : outcomes) {
        partial += outcome.status == SubjectStatus::partial ? 1 : 0;
    }
    Json summary = {{"succeeded", succeeded}};
    if (partial > 0) summary["partly_failed"] = partial;
    summary["failed"] = outcomes.size() - succeeded - partial;
    member("summary", summary);
    piece("\n}\n");
}

std::string provenance_text(const RunRecord& run, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes) {
    std::string text;
    provenance_pieces(run, subjects, outcomes, [&](const std::string& piece) { text += piece; });
    return text;
}

void withdraw_provenance(const TableFolder& out_dir) {
    remove_table_file(out_dir.file(provenance_name), what);
}

void write_provenance(const TableFolder& out_dir, const RunRecord& run,
                      const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes) {
    replace_table_file_by_pieces(
        out_dir.file(provenance_name),
        [&](const TableSink& sink) { provenance_pieces(run, subjects, outcomes, sink); }, what);
}
