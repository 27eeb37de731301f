#include "records/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/run_error.h"
#include "common/table_file.h"
#include "outputs/output_folder.h"
#include "subject_json.h"

namespace {

using Json = nlohmann::ordered_json;

const char* const what = "run journal";

std::string line_of(const Json& record) {
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string journal_subject_line(const std::vector<std::string>& metrics, const Subject& subject,
                                 const SubjectOutcome& outcome) {
    Json image_files = Json::array();
    for (const InputFile& input : outcome.image_files) {
        Json record = file_json(input.file, input.digest);
        record["path"] = input.path;
        if (!input.digest.error.empty()) record["error"] = input.digest.error;
        image_files.push_back(std::move(record));
    }
    Json line = {{"id", subject.id}};
    if (!subject.session.empty()) line["session"] = subject.session;
    line["images"] = subject_images_json(metrics, subject);
    line["image_files"] = std::move(image_files);
    line["tables"] = tables_json(outcome.tables);
    line["geometry"] = outcome.geometry.text();
    return line_of(line);
}

RunJournal::RunJournal(const TableFolder& out_dir, const std::vector<InputFile>& shared_inputs,
                       const std::vector<std::string>& metrics, const std::string& lines)
    : journal_file_(out_dir.file(journal_name)),
      metrics_(metrics),
      holds_subjects_(!lines.empty()) {
    Json inputs = Json::array();
    for (const InputFile& input : shared_inputs) inputs.push_back(input_json(input));
    const Json head = {{"journal", "skelvane_cohort_exe"},
                       {"version", SKELVANE_VERSION},
                       {"inputs", std::move(inputs)},
                       {"metrics", metrics}};
    replace_table_file(journal_file_, line_of(head) + lines, what);
    file_.fd = ::openat(journal_file_.folder, journal_file_.name.c_str(),
                        O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (file_.fd < 0)
        throw RunError("cannot open " + std::string(what) + " " +
                       quoted_with_reason(journal_file_.path, errno));
}

void RunJournal::record(const Subject& subject, const SubjectOutcome& outcome) {
    try {
        const std::string line = journal_subject_line(metrics_, subject, outcome);
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!error_.empty()) return;
        // One write, so that a run killed meanwhile leaves whole lines and at most a cut last
        // one, which is no JSON and is not taken.
        if (const int failure = write_all(file_.fd, line.data(), line.size())) {
            error_ = "cannot write " + std::string(what) + " " +
                     quoted_with_reason(journal_file_.path, failure);
        } else {
            holds_subjects_ = true;
        }
    } catch (const std::exception&) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (error_.empty())
            error_ =
                "not enough memory to write " + std::string(what) + " '" + journal_file_.path + "'";
    }
}

std::string RunJournal::error() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return error_;
}

bool RunJournal::holds_subjects() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return holds_subjects_;
}

std::string RunJournal::remove() {
    file_.close();
    try {
        remove_table_file(journal_file_, what);
    } catch (const RunError& error) {
        return error.what();
    }
    return "";
}
