// The shared images of a cohort, loaded before any subject is read: subjects are refused by the
// skeleton's extents before any of their data are read and finished with the bytes of the
// single-subject programs; a failing shared image ends the run before any subject is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cohort/cohort_run.h"
#include "common/run_error.h"
#include "console_report.h"
#include "image_writer.h"
#include "roi/label_table.h"
#include "roi/subject_table_writer.h"
#include "run_program.h"
#include "running/cohort_progress.h"
#include "running/shared_inputs.h"
#include "running/subject_run.h"
#include "sample_cohort.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The line of the RunError that `call` throws, or "" when it throws none.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const RunError& error) {
        return error.what();
    }
    return "";
}

// The sample cohort and its single-program tables are made once; every test loads its shared
// images afresh and writes in a folder of its own.
class SharedLoadTest : public SampleCohortSuite {
  protected:
    void SetUp() override {
        fs::create_directories(out_);
        for (std::size_t s = 0; s < 3; ++s) {
            subjects_.push_back({{cohort().subjects[s].path}, cohort().subjects[s].id});
        }
        roi::WarningLines unheard;
        inputs_.table = roi::read_label_table(cohort().lut, unheard);
        layout_ = tracts::combined_layout(roi::subject_table_labels(inputs_.table));
        inputs_.layout = &layout_;
        inputs_.skeleton_path = cohort().skeleton;
        inputs_.atlas_path = cohort().atlas;
        inputs_.image_options.output_type = "NIFTI";
    }

    std::vector<SubjectOutcome> run() {
        return run_cohort(subjects_, inputs_, out_, 2, progress_, atlas_geometry_, nullptr);
    }

    void expect_tables_of_single_programs(const Subject& subject) const {
        for (const char* kind : {"ROIout", "combined"}) {
            EXPECT_EQ(read_file(out_ + "/" + subject.id + "_" + kind + ".csv"),
                      read_file(cohort().reference(subject.id, kind)));
        }
    }

    const TempFolder temp_{"shared-load"};
    const std::string dir_ = temp_.path();
    const std::string out_ = dir_ + "/out";
    std::vector<Subject> subjects_;
    CombinedLayout layout_;
    SharedInputs inputs_;
    std::string shared_warnings_;
    GeometryVerdict atlas_geometry_;
    std::ostringstream console_;
    ConsoleReport report_{console_, false};
    CohortProgress progress_ = start_progress(report_, 3);
};

// A subject of other extents is refused by them before any of its data are read: its data are
// not there to be read.
TEST_F(SharedLoadTest, ASubjectOfOtherExtentsIsRefusedBeforeAnyOfItsDataAreRead) {
    const std::string big = write_header_only_image(dir_ + "/big_FA", 1290);
    const SharedImages images = load_shared_images(inputs_, shared_warnings_, atlas_geometry_);

    const SubjectSamples samples = read_subject_samples(big, inputs_, images.skeleton);
    EXPECT_TRUE(samples.values.empty());
    EXPECT_EQ(samples.error, "cannot use subject image '" + big +
                                 "': its extents 1290 x 1290 x 1290 differ from those of "
                                 "skeleton '" +
                                 inputs_.skeleton_path + "' (20 x 24 x 18)");
}

TEST_F(SharedLoadTest, EverySubjectIsFinishedWithTheTablesOfTheSinglePrograms) {
    const std::vector<SubjectOutcome> outcomes = run();

    ASSERT_EQ(outcomes.size(), subjects_.size());
    for (std::size_t s = 0; s < subjects_.size(); ++s) {
        EXPECT_EQ(outcomes[s].status, SubjectStatus::succeeded) << outcomes[s].error;
        EXPECT_FALSE(outcomes[s].values[0].averages.empty());
        EXPECT_FALSE(outcomes[s].image_files.empty());
        expect_tables_of_single_programs(subjects_[s]);
    }
    EXPECT_EQ(split_lines(console_.str()).back().substr(0, 14), "3/3 subjects, ") << console_.str();
}

TEST_F(SharedLoadTest, AFailedSkeletonEndsTheRunLeavesTheAtlasUnreadAndOpensNoSubject) {
    inputs_.skeleton_path = dir_ + "/none.nii.gz";
    inputs_.atlas_path = dir_ + "/also_none.nii.gz";
    subjects_[0] = {{dir_ + "/ghost_FA.nii.gz"}, "ghost_FA"};
    ::testing::internal::CaptureStderr();
    const std::string failure = failure_of([&] { run(); });
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(failure,
              "cannot open image '" + inputs_.skeleton_path + "': No such file or directory");
    EXPECT_EQ(stderr_text.find("also_none"), std::string::npos)
        << "the atlas was opened: " << stderr_text;
    EXPECT_EQ(stderr_text.find("ghost_FA"), std::string::npos)
        << "a subject was opened: " << stderr_text;
    EXPECT_EQ(console_.str(), "");
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(SharedLoadTest, AnAtlasOfOtherExtentsFailsTheLoadWithItsLine) {
    inputs_.atlas_path = write_image(
        dir_ + "/small_atlas",
        float32_image(sample_nx, sample_ny, sample_nz - 1,
                      std::vector<float>(sample_nx * sample_ny * (sample_nz - 1), 1.0f)));

    EXPECT_EQ(failure_of([&] { load_shared_images(inputs_, shared_warnings_, atlas_geometry_); }),
              "cannot use atlas '" + inputs_.atlas_path +
                  "': its extents 20 x 24 x 17 differ from those of skeleton '" +
                  inputs_.skeleton_path + "' (20 x 24 x 18)");
}

// A subject can fail for the same reason as a shared image (FSLOUTPUTTYPE unset, say), and the
// run then ends on the shared failure alone: no subject is told, none has tables.
TEST_F(SharedLoadTest, AFailingAtlasEndsTheRunWithNoSubjectTold) {
    inputs_.atlas_path = dir_ + "/none.nii.gz";
    subjects_[1] = {{dir_ + "/missing.nii.gz"}, "missing"};
    ::testing::internal::CaptureStderr();
    const std::string failure = failure_of([&] { run(); });
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(failure, "cannot open image '" + inputs_.atlas_path + "': No such file or directory");
    EXPECT_EQ(console_.str(), "");
    EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
