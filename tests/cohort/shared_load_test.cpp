// Drives the shared load of a cohort step by step, in the orders that threads can take: a
// subject read before the skeleton or the atlas is ready waits, parked, and is finished later
// with the bytes of the single-subject programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image_writer.h"
#include "label_table.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "shared_inputs.h"
#include "subject_run.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The sample cohort and its single-program tables are made once; every test loads its shared
// images afresh and writes in a folder of its own.
class SharedLoadTest : public SampleCohortSuite {
  protected:
    void SetUp() override {
        fs::create_directories(out_);
        for (std::size_t s = 0; s < 3; ++s) {
            subjects_.push_back({cohort().subjects[s].path, cohort().subjects[s].id});
        }
        load_.inputs.table = read_label_table(cohort().lut, std::cerr);
        load_.inputs.skeleton_path = cohort().skeleton;
        load_.atlas_path = cohort().atlas;
        load_.inputs.image_options.output_type = "NIFTI";
    }

    void expect_tables_of_single_programs(const Subject& subject) const {
        for (const char* kind : {"ROIout", "combined"}) {
            EXPECT_EQ(read_file(out_ + "/" + subject.id + "_" + kind + ".csv"),
                      read_file(cohort().reference(subject.id, kind)));
        }
    }

    bool has_tables(const Subject& subject) const {
        return fs::exists(out_ + "/" + subject.id + "_ROIout.csv") ||
               fs::exists(out_ + "/" + subject.id + "_combined.csv");
    }

    const TempFolder temp_{"shared-load"};
    const std::string dir_ = temp_.path();
    const std::string out_ = dir_ + "/out";
    std::vector<Subject> subjects_;
    SharedLoad load_;
};

TEST_F(SharedLoadTest, SubjectsReadBeforeTheAtlasIsIndexedAreParkedThenFinished) {
    // A subject that starts before the skeleton is ready waits for it on its own thread.
    std::optional<SubjectOutcome> early;
    std::thread first([&] { early = run_subject(0, subjects_[0], load_, out_); });
    load_shared_image(load_, SharedImage::skeleton);
    first.join();
    ASSERT_NE(skeleton_voxels_if_ready(load_), nullptr);
    EXPECT_EQ(early->status, SubjectStatus::parked);

    const SubjectOutcome streamed = run_subject(1, subjects_[1], load_, out_);
    EXPECT_EQ(streamed.status, SubjectStatus::parked);
    EXPECT_FALSE(has_tables(subjects_[0]));
    EXPECT_FALSE(has_tables(subjects_[1]));
    EXPECT_FALSE(take_parked(load_).has_value()) << "nothing is handed out before the index";

    load_shared_image(load_, SharedImage::atlas);
    const SharedInputs* inputs = await_shared_inputs(load_);
    ASSERT_NE(inputs, nullptr);
    std::vector<std::size_t> finished;
    while (std::optional<ParkedSubject> parked = take_parked(load_)) {
        const SubjectOutcome outcome =
            finish_parked_subject(subjects_[parked->subject], *inputs, *parked, out_);
        EXPECT_EQ(outcome.status, SubjectStatus::succeeded) << outcome.error;
        EXPECT_FALSE(outcome.combined.averages.empty());
        finished.push_back(parked->subject);
    }
    EXPECT_EQ(finished.size(), 2u);
    EXPECT_NE(finished[0], finished[1]);

    // Once indexed, a subject runs through without parking.
    const SubjectOutcome late = run_subject(2, subjects_[2], load_, out_);
    EXPECT_EQ(late.status, SubjectStatus::succeeded) << late.error;
    EXPECT_FALSE(take_parked(load_).has_value());
    for (const Subject& subject : subjects_) expect_tables_of_single_programs(subject);
}

TEST_F(SharedLoadTest, AnAtlasStartedFirstWaitsForTheSkeleton) {
    std::thread atlas([&] { load_shared_image(load_, SharedImage::atlas); });
    load_shared_image(load_, SharedImage::skeleton);
    atlas.join();
    ASSERT_NE(await_shared_inputs(load_), nullptr) << load_.error;
    const SubjectOutcome outcome = run_subject(0, subjects_[0], load_, out_);
    EXPECT_EQ(outcome.status, SubjectStatus::succeeded) << outcome.error;
    expect_tables_of_single_programs(subjects_[0]);
}

TEST_F(SharedLoadTest, AFailedSkeletonLeavesTheAtlasUnreadAndNoSubjectRun) {
    load_.inputs.skeleton_path = dir_ + "/none.nii.gz";
    load_.atlas_path = dir_ + "/also_none.nii.gz";
    ::testing::internal::CaptureStderr();
    load_shared_image(load_, SharedImage::skeleton);
    load_shared_image(load_, SharedImage::atlas);
    EXPECT_EQ(run_subject(0, subjects_[0], load_, out_).status, SubjectStatus::not_run);
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(await_shared_inputs(load_), nullptr);
    EXPECT_EQ(load_.error,
              "cannot open image '" + dir_ + "/none.nii.gz': No such file or directory");
    EXPECT_EQ(console.find("also_none"), std::string::npos) << "the atlas was opened: " << console;
    EXPECT_EQ(console, "") << "the image library printed";
    EXPECT_FALSE(has_tables(subjects_[0]));
}

TEST_F(SharedLoadTest, ASubjectFailingBeforeTheAtlasIsIndexedWaitsParkedNotOnItsThread) {
    // With the atlas not yet read, a failing subject must not hold its thread: the thread may
    // be the one that is to read the atlas next.
    load_shared_image(load_, SharedImage::skeleton);
    const Subject missing{dir_ + "/none.nii.gz", "none"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_subject(0, missing, load_, out_).status, SubjectStatus::parked);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the image library printed";

    load_shared_image(load_, SharedImage::atlas);
    const std::optional<ParkedSubject> parked = take_parked(load_);
    ASSERT_TRUE(parked.has_value());
    const SubjectOutcome outcome =
        finish_parked_subject(missing, *await_shared_inputs(load_), *parked, out_);
    EXPECT_EQ(outcome.status, SubjectStatus::failed);
    EXPECT_EQ(outcome.error,
              "cannot open image '" + missing.image_path + "': No such file or directory");
    EXPECT_FALSE(has_tables(missing));
}

// With the skeleton's header read and its voxels not yet, a subject of other extents is refused
// by them before any of its data are read: its data are not there to be read.
TEST_F(SharedLoadTest, ASubjectOfOtherExtentsIsRefusedBeforeItsDataAreRead) {
    const Subject big{write_header_only_image(dir_ + "/big_FA", 1290), "big_FA"};
    load_.skeleton_extents = Extents{sample_nx, sample_ny, sample_nz};
    load_.skeleton_opened = true;
    ASSERT_EQ(skeleton_voxels_if_ready(load_), nullptr);

    EXPECT_EQ(run_subject(0, big, load_, out_).status, SubjectStatus::parked);
    ASSERT_EQ(load_.parked.size(), 1u);
    EXPECT_EQ(load_.parked[0].error,
              "cannot use subject image '" + big.image_path +
                  "': its extents 1290 x 1290 x 1290 differ from those of skeleton '" +
                  load_.inputs.skeleton_path + "' (20 x 24 x 18)");
    EXPECT_FALSE(has_tables(big));
}

TEST_F(SharedLoadTest, AnAtlasOfOtherExtentsDropsTheParkedSubjects) {
    load_.atlas_path = write_image(
        dir_ + "/small_atlas",
        float32_image(sample_nx, sample_ny, sample_nz - 1,
                      std::vector<float>(sample_nx * sample_ny * (sample_nz - 1), 1.0f)));
    load_shared_image(load_, SharedImage::skeleton);
    EXPECT_EQ(run_subject(0, subjects_[0], load_, out_).status, SubjectStatus::parked);

    load_shared_image(load_, SharedImage::atlas);
    EXPECT_EQ(await_shared_inputs(load_), nullptr);
    EXPECT_TRUE(shared_load_failed(load_));
    EXPECT_EQ(load_.error, "cannot use atlas '" + load_.atlas_path +
                               "': its extents 20 x 24 x 17 "
                               "differ from those of skeleton '" +
                               load_.inputs.skeleton_path + "' (20 x 24 x 18)");
    EXPECT_FALSE(take_parked(load_).has_value());
    EXPECT_EQ(run_subject(1, subjects_[1], load_, out_).status, SubjectStatus::not_run);
    EXPECT_FALSE(has_tables(subjects_[0]));
    EXPECT_FALSE(has_tables(subjects_[1]));
}

}  // namespace
