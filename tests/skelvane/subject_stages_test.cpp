// skelvane_exe's stages, run in its order in this process: they write the program's lines on the
// streams they are given, and nothing on the process's own.
#include "subject_stages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image_writer.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

// A 4 x 1 x 1 grid: voxels 0 and 1 are region 1, voxel 2 region 2, voxel 3 lies outside the
// skeleton. The subject's 0.25 and 0.75 average to 0.5 in region 1 and over the skeleton as
// 1.5 / 3 = 0.5 with the 0.5 of region 2; region 3 has no voxel.
struct StageRun {
    // Members are initialised in declaration order, so temp comes first: lut and output_name build
    // their paths from it. It is also destroyed last.
    TempFolder temp{"stages"};
    std::string lut = temp.path() + "/lut.txt";
    std::string skeleton, atlas, subject;
    std::string output_name = temp.path() + "/out";
};

// Fills in skeleton, atlas and subject with the names write_image returns. Until it has run they
// are empty strings, so it must precede any stage that loads an image.
void write_inputs(StageRun& run) {
    write_file(run.lut, "1\tLeft\tx\n2\tRight\tx\n3\tEmpty\tx\n");
    run.skeleton = write_image(run.temp.path() + "/skeleton",
                               float32_image(4, 1, 1, {1.0f, 1.0f, 1.0f, 0.0f}, ImageForm::nii));
    // Voxel 3 carries label 1 and the subject's 0.9 although the skeleton is 0 there. Were it
    // counted, region 1 would average (0.25 + 0.75 + 0.9) / 3, about 0.63 over 3 voxels, instead
    // of 0.5 over 2.
    run.atlas = write_image(run.temp.path() + "/atlas",
                            float32_image(4, 1, 1, {1.0f, 1.0f, 2.0f, 1.0f}, ImageForm::nii));
    run.subject = write_image(run.temp.path() + "/subject",
                              float32_image(4, 1, 1, {0.25f, 0.75f, 0.5f, 0.9f}, ImageForm::nii));
}

TEST(SubjectStages, WriteTheProgramsLinesOnTheStreamsGivenAndNothingElse) {
    const ImageOptions options{std::string("NIFTI"), false};
    StageRun run;
    write_inputs(run);
    // The older table makes the output name already taken, which brings about the one line
    // expected in notices. The exact comparison of the file below then shows that none of the old
    // text survives.
    write_file(run.output_name + ".csv", "an older table\n");
    std::ostringstream notices;
    std::ostringstream console;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    SkelvaneConsole lines(notices, console);
    // Each stage needs what earlier ones return: the atlas is read against the skeleton and the
    // table, the subject against the skeleton and the regions, and the rows are written from stats
    // and table.
    const LabelTable table = read_look_up_table(run.lut, lines);
    const SkeletonVoxels skeleton = load_skeleton(run.skeleton, options, lines);
    const AtlasRegions regions =
        load_atlas(skeleton, run.skeleton, run.atlas, table, options, lines);
    const SubjectRoiStats stats =
        average_subject_image(run.subject, run.skeleton, skeleton, regions, options, lines);
    write_subject_table(run.output_name, stats, table, lines);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The total told is one more than the entries in the file: three entries give 4 here, and the
    // empty file in the next test gives 1.
    EXPECT_EQ(console.str(),
              "Reading Look-up file " + run.lut + "\n" + "Read a total of 4 labels\n" +
                  "Reading in Skeleton " + run.skeleton + "\n" + "Reading in Label Atlas/mask " +
                  run.atlas + "\n" + "Reading in subject image " + run.subject + "\n" +
                  "Creating table " + run.output_name + ".csv\n" + "Writing " + run.output_name +
                  ".csv\n" + "No values were found for this track\n");
    EXPECT_EQ(notices.str(), "Output file already exists, deleting...\n");
    // The counted values 0.25, 0.75 and 0.5 are exact in binary, so the means print without
    // rounding noise. Region 3 keeps its row with a count of 0 and a mean that is not a number,
    // expected with its sign as "-nan".
    EXPECT_EQ(read_file(run.output_name + ".csv"),
              "Tract,Average,nVoxels\n"
              "AverageFA,0.5,3\n"
              "Left,0.5,2\n"
              "Right,0.5,1\n"
              "Empty,-nan,0\n");
}

TEST(SubjectStages, ALookUpTableWithoutEntriesCountsTheWholeSkeletonAlone) {
    StageRun run;
    write_file(run.lut, "");
    std::ostringstream console;
    std::ostringstream notices;
    SkelvaneConsole lines(notices, console);
    const LabelTable table = read_look_up_table(run.lut, lines);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(console.str(), "Reading Look-up file " + run.lut + "\nRead a total of 1 labels\n");
}

}  // namespace
