#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nifti_env.h"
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
