/*
 * Keeps an append-only record of the subjects a run has finished, so that a later run can resume
 * from it. The constructor replaces the journal with a head line plus the subject lines handed in,
 * then holds it open while record appends a line per outcome. A mutex guards the error text and
 * the subject flag, which callers may read meanwhile. The first failure stops further writing and
 * is kept for error instead of being thrown.
 */
#include "records/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/run_error.h"
#include "common/table_file.h"
#include "json_records.h"
#include "outputs/output_folder.h"
#include "subject_entries.h"

namespace {

const char* const what = "run journal";

}  // namespace

std::string journal_subject_line(const std::vector<std::string>& metrics, const Subject& subject,
                                 const SubjectOutcome& outcome) {
    return journal_line({subject.id, subject.session, subject_images(metrics, subject),
                         outcome.image_files, table_entries(outcome.tables), outcome.geometry});
}

RunJournal::RunJournal(const TableFolder& out_dir, const std::vector<InputFile>& shared_inputs,
                       const std::vector<std::string>& metrics, const std::string& lines)
    : journal_file_(out_dir.file(journal_name)),
      metrics_(metrics),
      holds_subjects_(!lines.empty()) {
    replace_table_file(journal_file_, journal_head_line(shared_inputs, metrics) + lines, what);
    // O_APPEND puts new lines after the head and the lines just written; O_NOFOLLOW makes the open
    // fail if the name is a symbolic link.
    file_.fd = ::openat(journal_file_.folder, journal_file_.name.c_str(),
                        O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (file_.fd < 0)
        throw RunError("cannot open " + std::string(what) + " " +
                       quoted_with_reason(journal_file_.path, errno));
}

void RunJournal::record(const Subject& subject, const SubjectOutcome& outcome) {
    try {
        // Built before the lock is taken, so threads wait on each other only for the write.
        const std::string line = journal_subject_line(metrics_, subject, outcome);
        const std::lock_guard<std::mutex> hold(mutex_);
        // After a failed write the file may end in a cut line, and another append would run on
        // from it.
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
        // Unwinding has already released the lock taken in the try block, so taking it again
        // cannot deadlock. An earlier error is kept.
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
    // Closed without the mutex, so no record call may still be running or follow.
    file_.close();
    try {
        remove_table_file(journal_file_, what);
    } catch (const RunError& error) {
        return error.what();
    }
    return "";
}
