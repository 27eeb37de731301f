/*
 * Renders a run's record as JSON text and puts it in the output folder, or withdraws it from
 * there. The helpers append to one shared string in a single forward pass, so an object must be
 * closed before its parent gets another member. provenance_text composes the whole record this
 * way, and write_provenance hands the finished text to replace_table_file.
 */
#include "provenance.h"

#include "cohort_summary.h"
#include "json_text.h"
#include "output_folder.h"
#include "table_file.h"
#include "utc_time.h"

namespace {

// Members are written in a fixed order, each on a line of its own, so that two records
// compare line by line and only the time lines differ.
struct JsonObject {
    // Refers to the caller's string, which must outlive the object; nested objects and arrays
    // append to the same one.
    std::string& out;
    // The indentation of the line the object opens on: members go two spaces deeper, and the
    // closing brace returns to it.
    std::string indent;
    bool empty = true;
};

JsonObject open_object(std::string& out, const std::string& indent) {
    out += "{";
    return {out, indent};
}

// The comma comes before a later member rather than after an earlier one, so none trails the last.
// The caller must append the value next.
void start_member(JsonObject& object, const std::string& name) {
    object.out += object.empty ? "\n" : ",\n";
    object.out += object.indent + "  " + json_string(name) + ": ";
    object.empty = false;
}

// `json` goes in as it is, so it must already be a JSON value, such as 12 or null.
void add_raw(JsonObject& object, const std::string& name, const std::string& json) {
    start_member(object, name);
    object.out += json;
}

void add_string(JsonObject& object, const std::string& name, const std::string& value) {
    add_raw(object, name, json_string(value));
}

void close_object(JsonObject& object) {
    object.out += object.empty ? "}" : "\n" + object.indent + "}";
}

// An array member whose elements `write_element(i, indent)` appends, one per line.
template <typename WriteElement>
void add_array(JsonObject& object, const std::string& name, std::size_t count,
               const WriteElement& write_element) {
    start_member(object, name);
    if (count == 0) {
        object.out += "[]";
        return;
    }
    // For the record, whose indent is empty, names start at column 2, elements at 4 and the
    // closing bracket at 2.
    const std::string inner = object.indent + "    ";
    object.out += "[";
    for (std::size_t i = 0; i < count; ++i) {
        object.out += (i == 0 ? "\n" : ",\n") + inner;
        write_element(i, inner);
    }
    object.out += "\n" + object.indent + "  ]";
}

void write_input(std::string& out, const std::string& indent, const InputFile& input) {
    JsonObject object = open_object(out, indent);
    add_string(object, "role", input.role);
    add_string(object, "path", input.path);
    add_string(object, "file", input.file);
    const bool read = input.digest.error.empty();
    // An unread file gets null, so that it cannot be taken for an empty one of size 0.
    add_raw(object, "size", read ? std::to_string(input.digest.size) : "null");
    add_raw(object, "sha256", read ? json_string(input.digest.sha256) : "null");
    if (!read) add_string(object, "error", input.digest.error);
    close_object(object);
}

}  // namespace

std::string provenance_text(const RunRecord& run, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes) {
    // Shared inputs come first, then each subject's files in cohort order. The pointers stay valid
    // because neither source changes here.
    std::vector<const InputFile*> inputs;
    for (const InputFile& input : run.shared_inputs) inputs.push_back(&input);
    for (const SubjectOutcome& outcome : outcomes) {
        for (const InputFile& input : outcome.image_files) inputs.push_back(&input);
    }
    const std::size_t succeeded = succeeded_count(outcomes);

    std::string out;
    JsonObject record = open_object(out, "");
    add_string(record, "program", "skelvane_cohort_exe");
    add_string(record, "version", SKELVANE_VERSION);
    add_array(record, "command_line", run.command_line.size(),
              [&](std::size_t i, const std::string&) { out += json_string(run.command_line[i]); });
    add_string(record, "started", utc_time_text(run.started));
    add_string(record, "finished", utc_time_text(run.finished));
    add_array(record, "inputs", inputs.size(), [&](std::size_t i, const std::string& indent) {
        write_input(out, indent, *inputs[i]);
    });
    // The two lists run in parallel: outcomes[i] must belong to subjects[i].
    add_array(record, "subjects", subjects.size(), [&](std::size_t i, const std::string& indent) {
        JsonObject subject = open_object(out, indent);
        add_string(subject, "id", subjects[i].id);
        add_string(subject, "image", subjects[i].image_path);
        const bool ok = outcomes[i].status == SubjectStatus::succeeded;
        add_string(subject, "status", ok ? "succeeded" : "failed");
        if (!ok) add_string(subject, "reason", outcomes[i].error);
        close_object(subject);
    });
    start_member(record, "summary");
    JsonObject summary = open_object(out, "  ");
    add_raw(summary, "succeeded", std::to_string(succeeded));
    add_raw(summary, "failed", std::to_string(outcomes.size() - succeeded));
    close_object(summary);
    close_object(record);
    out += "\n";
    return out;
}

// main calls this before the tables are written and write_provenance after them, so an earlier
// run's record does not stand beside tables under way.
void withdraw_provenance(const std::string& out_dir) {
    remove_table_file(output_path(out_dir, provenance_name));
}

void write_provenance(const std::string& out_dir, const RunRecord& run,
                      const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes) {
    replace_table_file(output_path(out_dir, provenance_name),
                       provenance_text(run, subjects, outcomes));
}
