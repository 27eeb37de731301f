#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/table_file.h"
#include "digest/input_files.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"

// The record of a run while it runs, so that a run killed midway can be resumed: the file
// journal_name in the output folder, made before any table is written and removed once
// provenance.json is. Its first line is a JSON object with the run's shared inputs (as
// provenance.json lists them) and its metrics; each later line is a JSON object for one
// subject that succeeded (journal_subject_line), appended once its tables are written.
class RunJournal {
  public:
    // Replaces any journal in `out_dir` with one that holds its first line and `lines`.
    // Throws RunError when it cannot be written.
    RunJournal(const TableFolder& out_dir, const std::vector<InputFile>& shared_inputs,
               const std::vector<std::string>& metrics, const std::string& lines);
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Appends the subject's line in one write; safe from several threads. Never throws: a
    // line that cannot be written is left out, and error() tells why.
    void record(const Subject& subject, const SubjectOutcome& outcome);

    // Empty, or the first failure of record.
    std::string error();

    // Whether it holds any subject: one resumed into it or one recorded since.
    bool holds_subjects();

    // Removes the journal, once provenance.json holds what it held, or when it holds no subject.
    // Never throws: returns why it could not be removed, or empty.
    std::string remove();

  private:
    FolderFile journal_file_;
    std::vector<std::string> metrics_;
    FileDescriptor file_;
    std::mutex mutex_;
    std::string error_;
    bool holds_subjects_ = false;
};

// The journal's line for a subject that succeeded, ended by a line feed: its ID, its session
// when it has one, its image of each metric (null when not acquired), its images' files and its
// tables, each file with its size and SHA-256, and its geometry verdict.
std::string journal_subject_line(const std::vector<std::string>& metrics, const Subject& subject,
                                 const SubjectOutcome& outcome);
