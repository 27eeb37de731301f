#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "nifti_env.h"
#include "run_program.h"
#include "temp_folder.h"

// The extents of every image of the sample cohort.
constexpr int sample_nx = 20, sample_ny = 24, sample_nz = 18;

struct SampleSubject {
    std::string path;
    std::string id;
};

// The sample dataset (four subjects), two more subjects in other image forms, and the tables
// the single-subject programs write for every subject.
struct Cohort {
    std::unique_ptr<TempFolder> folder;  // everything below is in it
    std::string lut, skeleton, atlas;
    std::vector<SampleSubject> subjects;
    std::string reference_dir;
    std::string reference(const std::string& id, const std::string& kind) const {
        return reference_dir + "/" + id + "_" + kind + ".csv";
    }
};

// Makes the sample cohort in a new temporary folder, which goes with the Cohort; throws
// std::runtime_error when a program fails.
Cohort make_cohort();

// A suite that makes the sample cohort once for all its tests and removes it after them.
class SampleCohortSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static const Cohort& cohort() { return *cohort_; }

  private:
    static Cohort* cohort_;
};

// The one line that says how many images, the atlas among them, hold no geometry to compare, as
// the sample cohort's images hold none; `images` is more than one.
std::string uncompared_line(int images);

// The first line of a resumed run: what `record` held and how many subjects are left to read.
std::string resuming_line(const std::string& record, int taken, int subjects, int to_read);

// A gzip .nii of `extent` x `extent` x `extent` float voxels written under `base` whose data are
// missing: only its header says how large it is, and reading its data fails. Returns its path.
std::string write_header_only_image(const std::string& base, int extent);

// A run of the cohort program held after its first subject: its standard error is a full pipe
// that nobody reads, so the first subject that is done blocks its thread as it reports, just
// after the journal recorded it.
struct HeldRun {
    pid_t pid;
    int err;  // the read end of its standard error, holding the pipe's 4,096 bytes of filling
};

// Starts `program` (the cohort program) with `args` and FSLOUTPUTTYPE=NIFTI in its environment,
// and waits for the journal in `out` to record its first subject, not for any time: the run
// cannot go past it. Throws std::runtime_error when the run ends before.
HeldRun hold_after_the_first_subject(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& out);

// Reads a held run's standard error to its end, waits for it and returns what it wrote there
// after the filling, and its status.
ProgramResult let_go(const HeldRun& held);
