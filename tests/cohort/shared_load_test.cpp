// Drives the shared images of a cohort part by part, in the orders their loader and the workers
// can take: subjects are refused by the skeleton's extents before any of their data are read,
// wait with their worker for the atlas's regions and are then finished with the bytes of the
// single-subject programs; a failing shared image ends every worker's subjects unreported.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cohort/cohort_progress.h"
#include "cohort/cohort_run.h"
#include "cohort/shared_inputs.h"
#include "cohort/subject_run.h"
#include "common/run_error.h"
#include "crafted_image.h"
#include "image/volume_loader.h"
#include "image_writer.h"
#include "memory_limits.h"
#include "roi/label_table.h"
#include "roi/skeleton_index_loading.h"
#include "roi/subject_table_writer.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

Extents extents(int nx, int ny, int nz) { return Extents{nx, ny, nz}; }

// The line of a failed shared image, or "" when `read` gives its part.
std::string failure_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const SharedImageFailed& failed) {
        return failed.line;
    }
    return "";
}

// The sample cohort and its single-program tables are made once; every test publishes its
// shared images afresh and writes in a folder of its own.
class SharedLoadTest : public SampleCohortSuite {
  protected:
    void SetUp() override {
        fs::create_directories(out_);
        for (std::size_t s = 0; s < 3; ++s) {
            subjects_.push_back({cohort().subjects[s].path, cohort().subjects[s].id});
        }
        inputs_.table = roi::read_label_table(cohort().lut, std::cerr);
        layout_ = tracts::combined_layout(roi::subject_table_labels(inputs_.table));
        inputs_.layout = &layout_;
        inputs_.skeleton_path = cohort().skeleton;
        inputs_.atlas_path = cohort().atlas;
        inputs_.image_options.output_type = "NIFTI";
        outcomes_.resize(subjects_.size());
        started_.publish(nullptr);
    }

    // The loader's steps, one at a time.
    void publish_skeleton_extents() {
        images_.publish_extents(
            OpenImage(inputs_.skeleton_path, inputs_.image_options, std::cerr).extents());
    }
    void publish_skeleton_voxels() {
        images_.publish_voxels(
            load_skeleton_voxels(inputs_.skeleton_path, inputs_.image_options, std::cerr));
    }
    void publish_atlas_regions() {
        images_.publish_regions(load_atlas_regions(images_.skeleton_voxels(), inputs_.skeleton_path,
                                                   inputs_.atlas_path, inputs_.table,
                                                   inputs_.image_options, std::cerr));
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
    CombinedLayout layout_;
    SharedInputs inputs_;
    SharedImages images_;
    std::string shared_warnings_;
    GeometryVerdict atlas_geometry_;
    std::vector<SubjectOutcome> outcomes_;
    std::ostringstream console_;
    CohortProgress progress_ = start_progress(console_, false, 3);
    RunStart started_;  // published, with no journal
    const CohortRun run_{subjects_, inputs_,   images_, out_,
                         outcomes_, progress_, nullptr, started_};
};

// With the skeleton's header read and its voxels not yet, a subject of other extents is refused
// by them before any of its data are read: its data are not there to be read.
TEST_F(SharedLoadTest, ASubjectOfOtherExtentsIsRefusedBeforeTheSkeletonsVoxelsAreKnown) {
    const Subject big{write_header_only_image(dir_ + "/big_FA", 1290), "big_FA"};
    images_.publish_extents(extents(sample_nx, sample_ny, sample_nz));
    ASSERT_EQ(images_.skeleton_voxels_if_published(), nullptr);

    const SubjectSamples samples = read_subject_samples(big, inputs_, images_);
    const auto* values = std::get_if<std::vector<float>>(&samples.values);
    ASSERT_NE(values, nullptr);
    EXPECT_TRUE(values->empty());
    EXPECT_EQ(samples.error, "cannot use subject image '" + big.image_path +
                                 "': its extents 1290 x 1290 x 1290 differ from those of "
                                 "skeleton '" +
                                 inputs_.skeleton_path + "' (20 x 24 x 18)");
    EXPECT_EQ(images_.skeleton_voxels_if_published(), nullptr);
}

TEST_F(SharedLoadTest, SubjectsReadBeforeTheRegionsWaitWithTheirWorkerUntilTheyArePublished) {
    publish_skeleton_extents();
    // The first subject is read while the skeleton's voxels may not yet be known, the second
    // while the atlas loads; the worker waits for the regions only once it has no more.
    std::thread worker_thread([&] {
        CohortWorker worker(run_);
        worker.run(0);
        worker.run(1);
        worker.finish();
    });
    publish_skeleton_voxels();
    EXPECT_FALSE(has_tables(subjects_[0]));
    EXPECT_FALSE(has_tables(subjects_[1]));
    EXPECT_EQ(console_.str(), "") << "a subject was reported before the atlas's regions";
    publish_atlas_regions();
    worker_thread.join();

    EXPECT_EQ(split_lines(console_.str()).size(), 2u) << console_.str();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(outcomes_[s].status, SubjectStatus::succeeded) << outcomes_[s].error;
        EXPECT_FALSE(outcomes_[s].combined.averages.empty());
        EXPECT_FALSE(outcomes_[s].image_files.empty());
        expect_tables_of_single_programs(subjects_[s]);
    }

    // Once the regions are published, a subject is finished as soon as it is read.
    CohortWorker late(run_);
    late.run(2);
    EXPECT_EQ(outcomes_[2].status, SubjectStatus::succeeded) << outcomes_[2].error;
    expect_tables_of_single_programs(subjects_[2]);
    EXPECT_EQ(split_lines(console_.str()).back().substr(0, 14), "3/3 subjects, ") << console_.str();
}

// The subjects are read while the output folder is made ready, and none is finished before it
// is: no table is written into a folder that may yet be refused.
TEST_F(SharedLoadTest, SubjectsReadBeforeTheStartWaitForItThoughTheRegionsArePublished) {
    publish_skeleton_extents();
    publish_skeleton_voxels();
    publish_atlas_regions();
    RunStart start;
    const CohortRun run{subjects_, inputs_, images_, out_, outcomes_, progress_, nullptr, start};
    CohortWorker worker(run);
    worker.run(0);
    worker.run(1);
    EXPECT_FALSE(has_tables(subjects_[0]));
    EXPECT_FALSE(has_tables(subjects_[1]));
    EXPECT_EQ(console_.str(), "") << "a subject was reported before the start";

    start.publish(nullptr);
    worker.run(2);
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(outcomes_[s].status, SubjectStatus::succeeded) << outcomes_[s].error;
        expect_tables_of_single_programs(subjects_[s]);
    }
    EXPECT_EQ(split_lines(console_.str()).back().substr(0, 14), "3/3 subjects, ") << console_.str();
}

// A start that fails (an output folder refused) ends the run on its own failure, which its
// starter reports: nothing of the subjects already read is written or told, and no further
// subject is opened.
TEST_F(SharedLoadTest, AStartFailingAfterSubjectsWereReadFinishesNoneOfThem) {
    publish_skeleton_extents();
    publish_skeleton_voxels();
    publish_atlas_regions();
    subjects_[2] = {dir_ + "/ghost_FA.nii.gz", "ghost_FA"};
    RunStart start;
    const CohortRun run{subjects_, inputs_, images_, out_, outcomes_, progress_, nullptr, start};
    CohortWorker worker(run);
    worker.run(0);
    worker.run(1);
    const std::string refused = "cannot create output folder 'out': Permission denied";
    start.fail(std::make_exception_ptr(RunError(refused)));
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(worker.run(2), RunError);
    try {
        worker.finish();
        ADD_FAILURE() << "finish() went on after the start failed";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), refused);
    }
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderr_text.find("ghost"), std::string::npos)
        << "a subject was opened: " << stderr_text;
    EXPECT_EQ(console_.str(), "");
    EXPECT_TRUE(fs::is_empty(out_));
    for (const SubjectOutcome& outcome : outcomes_) EXPECT_TRUE(outcome.tables.empty());
}

// run_cohort throws the start's failure rather than a shared image's, and tells nothing: not
// the progress, not the warnings about the shared images.
TEST_F(SharedLoadTest, ARunWhoseStartFailedThrowsThatFailureAndTellsNothing) {
    inputs_.atlas_path = dir_ + "/none.nii.gz";
    RunStart start;
    const std::string refused = "cannot create output folder 'out': Permission denied";
    start.fail(std::make_exception_ptr(RunError(refused)));
    SharedImageLoader loader(inputs_);
    GeometryVerdict atlas_geometry;
    ::testing::internal::CaptureStderr();
    try {
        run_cohort(subjects_, inputs_, loader, out_, 2, progress_, atlas_geometry, start);
        ADD_FAILURE() << "the run went on after its start failed";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), refused);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console_.str(), "");
    EXPECT_TRUE(fs::is_empty(out_));
}

// A subject can fail for the same reason as a shared image (FSLOUTPUTTYPE unset, say), and the
// run then ends on the shared failure alone: its own failure is told only once the shared
// images are known to be good.
TEST_F(SharedLoadTest, ASubjectFailingWhileTheAtlasLoadsIsToldOnlyOnceTheRegionsArePublished) {
    publish_skeleton_extents();
    publish_skeleton_voxels();
    subjects_[1] = {dir_ + "/none.nii.gz", "none"};
    CohortWorker worker(run_);
    ::testing::internal::CaptureStderr();
    worker.run(1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console_.str(), "");

    publish_atlas_regions();
    worker.finish();
    EXPECT_EQ(outcomes_[1].status, SubjectStatus::failed);
    const std::string missing =
        "cannot open image '" + subjects_[1].image_path + "': No such file or directory";
    EXPECT_EQ(outcomes_[1].error, missing);
    const std::vector<std::string> lines = split_lines(console_.str());
    ASSERT_EQ(lines.size(), 2u) << console_.str();
    EXPECT_EQ(lines[0], "subject 'none': " + missing);
    EXPECT_EQ(lines[1].substr(0, 14), "1/3 subjects, ");
    EXPECT_FALSE(has_tables(subjects_[1]));
}

TEST_F(SharedLoadTest, AFailedSkeletonFailsEveryPartLeavesTheAtlasUnreadAndOpensNoSubject) {
    inputs_.skeleton_path = dir_ + "/none.nii.gz";
    inputs_.atlas_path = dir_ + "/also_none.nii.gz";
    subjects_[0] = {dir_ + "/ghost_FA.nii.gz", "ghost_FA"};
    ::testing::internal::CaptureStderr();
    load_shared_images(inputs_, images_, shared_warnings_, atlas_geometry_);
    CohortWorker worker(run_);
    const std::string from_run = failure_of([&] { worker.run(0); });
    const std::string from_finish = failure_of([&] { worker.finish(); });
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    const std::string line =
        "cannot open image '" + inputs_.skeleton_path + "': No such file or directory";
    EXPECT_EQ(failure_of([&] { images_.skeleton_extents(); }), line);
    EXPECT_EQ(failure_of([&] { images_.skeleton_voxels(); }), line);
    EXPECT_EQ(failure_of([&] { images_.atlas_regions(); }), line);
    EXPECT_EQ(from_run, line);
    EXPECT_EQ(from_finish, line);
    EXPECT_EQ(stderr_text.find("also_none"), std::string::npos)
        << "the atlas was opened: " << stderr_text;
    EXPECT_EQ(stderr_text.find("ghost_FA"), std::string::npos)
        << "a subject was opened: " << stderr_text;
    EXPECT_EQ(console_.str(), "");
    EXPECT_FALSE(has_tables(subjects_[0]));
}

TEST_F(SharedLoadTest, AnAtlasOfOtherExtentsFailsItsRegionsAloneAndIsReadNoFurther) {
    inputs_.atlas_path = write_image(
        dir_ + "/small_atlas",
        float32_image(sample_nx, sample_ny, sample_nz - 1,
                      std::vector<float>(sample_nx * sample_ny * (sample_nz - 1), 1.0f)));
    load_shared_images(inputs_, images_, shared_warnings_, atlas_geometry_);

    EXPECT_EQ(images_.skeleton_voxels().voxels,
              load_skeleton_voxels(inputs_.skeleton_path, inputs_.image_options, std::cerr).voxels);
    EXPECT_EQ(failure_of([&] { images_.atlas_regions(); }),
              "cannot use atlas '" + inputs_.atlas_path +
                  "': its extents 20 x 24 x 17 differ from those of skeleton '" +
                  inputs_.skeleton_path + "' (20 x 24 x 18)");
}

// Subjects read, or failed, while the atlas loads are dropped with the worker's when it fails.
TEST_F(SharedLoadTest, AFailingAtlasEndsTheSubjectsWaitingWithAWorkerUnreported) {
    publish_skeleton_extents();
    publish_skeleton_voxels();
    subjects_[1] = {dir_ + "/none.nii.gz", "none"};
    subjects_[2] = {dir_ + "/ghost_FA.nii.gz", "ghost_FA"};
    CohortWorker worker(run_);
    ::testing::internal::CaptureStderr();
    worker.run(0);
    worker.run(1);
    images_.fail("cannot use atlas 'a.nii': its extents differ");
    const std::string from_run = failure_of([&] { worker.run(2); });
    const std::string from_finish = failure_of([&] { worker.finish(); });
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(from_run, "cannot use atlas 'a.nii': its extents differ");
    EXPECT_EQ(from_finish, "cannot use atlas 'a.nii': its extents differ");
    EXPECT_EQ(stderr_text.find("ghost_FA"), std::string::npos)
        << "a subject was opened after the failure: " << stderr_text;
    EXPECT_EQ(console_.str(), "");
    for (const Subject& subject : subjects_) EXPECT_FALSE(has_tables(subject)) << subject.id;
    EXPECT_NE(images_.skeleton_voxels_if_published(), nullptr);
}

// A subject read before the skeleton's voxels are known is read whole for its positive voxels;
// one of 134 million positive voxels needs 512 MiB for their values alone. Run in a copy of
// the process, which has no other threads.
TEST_F(SharedLoadTest, ASubjectShortOfMemoryFailsWithTheStageAndTheOthersGoOn) {
    if (built_with_address_sanitizer) GTEST_SKIP() << address_sanitizer_skip_reason;
    inputs_.skeleton_path = write_uniform_byte_image(dir_ + "/skeleton", 512, 512, 512, 0);
    inputs_.atlas_path = inputs_.skeleton_path;
    const Subject dense{write_uniform_byte_image(dir_ + "/dense_FA", 512, 512, 512, 1), "dense_FA"};
    const Subject empty{write_uniform_byte_image(dir_ + "/empty_FA", 512, 512, 512, 0), "empty_FA"};

    const std::string outcomes = run_with_memory_limit(96 * mebibytes, [&] {
        publish_skeleton_extents();
        const SubjectSamples dense_samples = read_subject_samples(dense, inputs_, images_);
        std::string seen = dense_samples.error.empty() ? "read" : "failed: " + dense_samples.error;
        publish_skeleton_voxels();
        publish_atlas_regions();
        const SkeletonVoxels& skeleton = images_.skeleton_voxels();
        const AtlasRegions& regions = images_.atlas_regions();
        const SubjectOutcome other = finish_subject(
            empty, inputs_, skeleton, regions, read_subject_samples(empty, inputs_, images_), out_);
        seen += std::string(", ") +
                (other.status == SubjectStatus::succeeded ? "succeeded" : "failed") + other.error;
        const SubjectOutcome late =
            finish_subject(dense, inputs_, skeleton, regions, dense_samples, out_);
        return seen + ", " + (late.status == SubjectStatus::succeeded ? "succeeded" : "failed") +
               ": " + late.error;
    });

    const std::string reason = "not enough memory to read image '" + dense.image_path + "'";
    EXPECT_EQ(outcomes, "failed: " + reason + ", succeeded, failed: " + reason);
    EXPECT_FALSE(has_tables(dense));
    EXPECT_TRUE(fs::exists(out_ + "/empty_FA_combined.csv"));
}

}  // namespace
