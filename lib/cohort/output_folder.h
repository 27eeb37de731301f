#pragma once

#include <string>
#include <vector>

#include "cohort/cohort_subjects.h"
#include "cohort/input_files.h"
#include "common/regular_file.h"

// The path of the file `name` in the output folder `out_dir`.
std::string output_path(const std::string& out_dir, const std::string& name);

// The files a run writes in its output folder; a subject's are named by subject_file_stem.
std::string roi_table_path(const std::string& out_dir, const Subject& subject);  // ID_ROIout.csv
std::string combined_table_path(const std::string& out_dir, const Subject& subject);
extern const char* const group_average_name;  // "group_average.csv"
extern const char* const group_nvoxels_name;  // "group_nvoxels.csv"
extern const char* const provenance_name;     // "provenance.json"
extern const char* const group_long_name;     // "group_long.csv", of a cohort of metrics
extern const char* const tracts_name;         // "tracts.csv"

// Makes the output folder, with any missing parents, unless it is already there. Throws
// RunError naming the folder and the reason when it cannot be made or is no folder.
void create_output_folder(const std::string& out_dir);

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
    explicit OutputFolderLock(const std::string& out_dir);
    ~OutputFolderLock();
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  private:
    std::string path_;
    FileDescriptor file_;
    bool made_ = false;
};

// Removes from `out_dir` the partial files that runs which have ended left there while writing
// its files (remove_stale_partial_tables); to be called while the folder's lock is held.
void remove_stale_partial_files(const std::string& out_dir);
