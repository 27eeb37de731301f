#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/table_file.h"
#include "digest/input_files.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"

// What a cohort run records of itself beside the subjects' outcomes.
struct RunRecord {
    std::vector<std::string> command_line;  // argv as the program was given it
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point finished;
    std::vector<InputFile> shared_inputs;  // hashed_shared_inputs
    GeometryVerdict atlas_geometry;        // the atlas's against the skeleton's
    std::vector<std::string> metrics;      // the cohort's
    bool from_table = false;               // its subjects came from a subject table
    // The cohort's carried columns and whether "session" and "site" are among them.
    std::vector<std::string> carried;
    bool has_sessions = false;
    bool has_sites = false;
};

// The images, atlas and subjects, whose geometry could not be compared with the skeleton's
// although they were read.
std::size_t images_not_compared(const GeometryVerdict& atlas,
                                const std::vector<SubjectOutcome>& outcomes);

// The content of provenance.json: one JSON object, two spaces per level, ended by a line
// feed, with the members program, version, command_line, metrics (from a subject table only),
// started, finished, inputs (the shared inputs, then each subject's image files in subject
// order), subjects (id; from a subject table its session and its site where the table has
// them, and columns, its cells of the other carried columns by name; image, or images by
// metric from a subject table, null for a metric not acquired; status: succeeded, partly
// failed or failed; for a subject that did not succeed reason, its first failure; from a
// subject table metrics, each metric's status (succeeded, failed or not acquired) and reason;
// resumed: true for one taken from an earlier run, tables with the file, size and sha256 of
// each table it has, and its geometry verdict) and summary (succeeded, partly_failed when any,
// failed); the atlas's input record holds its geometry verdict too. An input whose
// file could not be read has null size and sha256 and an error member. Only the two times
// differ between runs over the same inputs with the same command line.
std::string provenance_text(const RunRecord& run, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes);

// The parts of provenance.json of the subjects that ended, kept from then on outside the
// outcomes, so that what a run holds per subject is its numbers and its status: written to a
// file without a name in the output folder, which vanishes with the run; held in memory where
// the file system cannot make such a file, or once a write to it failed. Never throws for the
// file.
class SubjectRecords {
  public:
    // `run` holds the run's metrics and carried columns, and outlives this.
    SubjectRecords(const TableFolder& out_dir, const RunRecord& run);
    SubjectRecords(const SubjectRecords&) = delete;
    SubjectRecords& operator=(const SubjectRecords&) = delete;

    // Keeps the subject's input records and subject record as provenance.json gives them and
    // its values, and clears what of `outcome` only they needed. Safe from several threads for
    // distinct outcomes; throws std::bad_alloc when there is not enough memory for them.
    void keep(const Subject& subject, SubjectOutcome& outcome);

    // The text of a record that keep kept: its input records' text, or its subject record's.
    std::string input_text(const SubjectOutcome::KeptRecord& record) const;
    std::string subject_text(const SubjectOutcome::KeptRecord& record) const;

    // The values that keep kept of metric `metric` of `outcome`, which was computed.
    CombinedValues values(const SubjectOutcome& outcome, std::size_t metric) const;

  private:
    void read_at(const SubjectOutcome::KeptRecord& record, std::uint64_t offset, char* bytes,
                 std::size_t size) const;

    const RunRecord& run_;
    FileDescriptor file_;
    std::uint64_t file_size_ = 0;
    bool file_given_up_ = false;  // a write to it failed
    std::string memory_;
    std::mutex mutex_;
};

// provenance_text piece by piece, for a cohort too large for its record to be held whole:
// `piece` is given the record's text in order, a member or an element of its inputs and its
// subjects at a time.
// The records of outcomes that were kept are taken from `records`.
void provenance_pieces(const RunRecord& run, const std::vector<Subject>& subjects,
                       const std::vector<SubjectOutcome>& outcomes,
                       const std::function<void(const std::string&)>& piece,
                       const SubjectRecords* records = nullptr);

// Removes out_dir/provenance.json of an earlier run, before this run writes any table, so that
// no run that fails midway leaves its new tables beside an old run's record. Throws RunError
// when it cannot be removed (remove_table_file).
void withdraw_provenance(const TableFolder& out_dir);

// Writes out_dir/provenance.json (provenance_text) piece by piece, by rename, whatever is there
// (replace_table_file). Throws RunError when it cannot be written.
void write_provenance(const TableFolder& out_dir, const RunRecord& run,
                      const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes,
                      const SubjectRecords* records = nullptr);
