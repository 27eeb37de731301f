#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/table_file.h"
#include "digest/input_files.h"
#include "subjects/cohort_subjects.h"

// The path of the file `name` in the output folder `out_dir`.
std::string output_path(const std::string& out_dir, const std::string& name);

// The files a run writes in its output folder; a subject's are named by subject_file_stem.
std::string roi_table_path(const std::string& out_dir, const Subject& subject);  // ID_ROIout.csv
std::string combined_table_path(const std::string& out_dir, const Subject& subject);
FolderFile roi_table_file(const TableFolder& folder, const Subject& subject);
FolderFile combined_table_file(const TableFolder& folder, const Subject& subject);
extern const char* const group_average_name;  // "group_average.csv"
extern const char* const group_nvoxels_name;  // "group_nvoxels.csv"
extern const char* const provenance_name;     // "provenance.json"
extern const char* const group_long_name;     // "group_long.csv", of a cohort of metrics
extern const char* const tracts_name;         // "tracts.csv"
extern const char* const journal_name;        // ".skelvane-cohort.journal", RunJournal's

// The output folder and the folder of each metric's tables in it, entered by descriptor: every
// file of the run is reached relative to one of them, so that a link or a rename along their
// paths, once they are entered, moves nothing elsewhere.
class OutputFolders {
  public:
    // Enters `out_dir`, made with any missing parents (each made with mkdirat in its parent and
    // opened without following a link; parents already there are followed as the path names
    // them), and then each of `metrics` in it, made when missing; with no metrics, the tables
    // of a plain list's one metric go to out_dir itself. Before anything is read or written,
    // throws RunError "cannot use output folder 'DIR': reason" for a folder that is already there
    // and is a symbolic link, no folder, another user's, writable by every user (a sticky
    // shared folder such as /tmp itself: a folder inside one is fine), or writable by a group
    // that is not the caller's own (trusted_folder_fault); "cannot create output folder 'DIR':
    // reason" when one cannot be made.
    OutputFolders(const std::string& out_dir, const std::vector<std::string>& metrics);

    const TableFolder& out() const { return out_; }
    // One per metric, in the cohort's order.
    const std::vector<TableFolder>& metrics() const { return metrics_; }

  private:
    FileDescriptor out_fd_;
    std::vector<FileDescriptor> metric_fds_;
    TableFolder out_;
    std::vector<TableFolder> metrics_;
};

// Why a folder already there, with `info` its lstat, may not take a run's files (another user
// could plant links, FIFOs and records in it), or empty when it may: the caller's own folder,
// writable by no other user but through a group that is the caller's own (a group of the
// caller's name that lists no other member, as user-private groups are).
std::string trusted_folder_fault(const struct stat& info);

// Before any subject is read: throws RunError "cannot write ROI table 'DIR/s01_ROIout.csv': Is
// a directory" and the like when a folder is at the name of a file that the run is to write
// (each subject's two tables and the group tables in each metric folder, group_long.csv with
// `long_table`, provenance.json and the journal in the output folder).
void refuse_folders_at_output_names(const OutputFolders& folders, bool long_table,
                                    const std::vector<Subject>& subjects);

// Before anything is written: throws RunError "cannot write ROI table 'DIR/s01_ROIout.csv': it
// is the run's look-up table" and the like when a file that the run is to write (each subject's
// two tables and the group tables in each of `metric_folders`, out_dir itself for the one
// metric of a plain list; with `long_table`, group_long.csv in out_dir; tracts.csv;
// provenance.json) is
// already there and is one of the files it reads: the look-up table, the subject list, a file
// of the skeleton, of the atlas or of any metric's subject image (refuse_input_overwrite).
void refuse_outputs_over_inputs(const std::string& out_dir,
                                const std::vector<std::string>& metric_folders, bool long_table,
                                const std::vector<Subject>& subjects,
                                const std::vector<InputFile>& shared_inputs);

// One run at a time writes in an output folder. Held for the whole run: a lock (fcntl, so that
// it goes with the process however that ends) on the file .skelvane-cohort.lock in the folder.
// A run removes that file when done if it made it, and never one that it found there.
class OutputFolderLock {
  public:
    // Throws RunError "cannot use output folder 'DIR': another run (process PID) is writing
    // there" at once when another process holds the lock, and RunError naming the lock file or
    // the folder when the lock cannot be taken.
    explicit OutputFolderLock(const TableFolder& out_dir);
    ~OutputFolderLock();
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  private:
    FolderFile lock_;
    FileDescriptor file_;
    bool made_ = false;
};

// Removes from `out_dir` the partial files that runs which have ended left there while writing
// its files (remove_stale_partial_tables); to be called while the folder's lock is held.
void remove_stale_partial_files(const TableFolder& out_dir);
