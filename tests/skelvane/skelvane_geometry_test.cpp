// skelvane_exe's warnings about its images: another geometry than the skeleton's, more than one
// volume, atlas values with a fraction. Each is one line on standard error right after the
// image's "Reading in" line; the table and the status stay what they would be without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry_cases.h"
#include "image_writer.h"
#include "nifti_env.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

// Path of the program under test, a string literal that the build must define as SKELVANE_EXE.
const std::string exe = SKELVANE_EXE;

// A 3 x 2 x 2 grid, x fastest; skeleton voxels 0 1 3 4 5 6 7 10 11.
const std::vector<double> skeleton_values = {1, 1, 0, 1, 1, 1, 0.2, 1, 0, -1, 1, 1};
// Label 3 has no entry in the look-up file that run() writes. Of the voxels holding it, 4 lies on
// the skeleton but has a negative subject value, and 8 and 9 lie off the skeleton, so no row of
// the table depends on it.
const std::vector<double> atlas_values = {1, 1, 2, 2, 3, 0, 1, 2, 3, 3, 1, 0};
const std::vector<float> subject_values = {0.25f,  0.5f, 0.9f, 0.75f, -0.5f, 0.125f,
                                           0.375f, 0.0f, 0.6f, 0.8f,  0.5f,  0.25f};
// Qualifying voxels (skeleton > 0, subject > 0): 0 1 3 5 6 10 11.
//   Left (1): 0 1 6 10 -> 1.625 / 4; Right (2): 3 -> 0.75; Background (0): 5 11 -> 0.375 / 2.
const std::string expected_table =
    "Tract,Average,nVoxels\n"
    "AverageFA,0.392857,7\n"
    "Left,0.40625,4\n"
    "Right,0.75,1\n"
    "Background,0.1875,2\n";

// One run of the program on three small images. A test changes the layouts first, then calls
// run(), which writes the files and fills in the paths; console() and table() use those paths, so
// they mean something only afterwards.
struct GeometryRun {
    TempFolder temp{"skelvane_geometry"};
    std::string lut, skeleton, atlas, subject, output;
    ImageLayout skeleton_layout = values_image(3, 2, 2, DT_FLOAT32, skeleton_values);
    ImageLayout atlas_layout = values_image(3, 2, 2, DT_UINT8, atlas_values);
    ImageLayout subject_layout = float32_image(3, 2, 2, subject_values);

    // All three images start with the same geometry, so a run with unchanged layouts gives no
    // warning and each test brings in just the difference it is about.
    GeometryRun() {
        for (ImageLayout* layout : {&skeleton_layout, &atlas_layout, &subject_layout})
            skeleton_geometry(*layout);
    }

    ProgramResult run() {
        lut = temp.path() + "/lut.txt";
        // Three entries, yet console() expects a total of 4 labels: the program prints one more
        // than the entries it read.
        write_file(lut, "1\tLeft\tx\n2\tRight\tx\n0\tBackground\tx\n");
        skeleton = write_image(temp.path() + "/skeleton", skeleton_layout);
        atlas = write_image(temp.path() + "/atlas", atlas_layout);
        subject = write_image(temp.path() + "/subject", subject_layout);
        output = temp.path() + "/out";
        // The output name goes before the subject image on the command line. It is given without
        // an extension; the program adds .csv.
        return run_program(exe, {lut, skeleton, atlas, output, subject}, nifti_env);
    }

    // Builds the whole expected standard error. Each argument is the text that must stand right
    // after the reading line of its image, with its own line feed, or an empty string when no
    // warning is due.
    std::string console(const std::string& after_skeleton, const std::string& after_atlas,
                        const std::string& after_subject) const {
        return "Reading Look-up file " + lut + "\nRead a total of 4 labels\nReading in Skeleton " +
               skeleton + "\n" + after_skeleton + "Reading in Label Atlas/mask " + atlas + "\n" +
               after_atlas + "Reading in subject image " + subject + "\n" + after_subject +
               "Creating table " + output + ".csv\nWriting " + output + ".csv\n";
    }

    std::string table() const { return read_file(output + ".csv"); }
};

// The warning expected for one image, or an empty string when the case has no reason. Cases with
// and without a difference can therefore share one assertion.
std::string differs(const std::string& role, const std::string& path, const std::string& skeleton,
                    const std::optional<std::string>& reason) {
    if (!reason) return "";
    return "warning: " + role + " '" + path + "' and skeleton '" + skeleton +
           "' differ in geometry: " + *reason + "\n";
}

// Each TEST_P below runs once for each entry of geometry_cases().
class SkelvaneGeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(SkelvaneGeometryTest, AnAtlasOfOtherGeometryIsWarnedOfAfterItsReadingLine) {
    GeometryRun run;
    // Must come before run(), which writes the layout to disk; a later change would not reach the
    // program.
    set_geometry(run.atlas_layout, GetParam());
    const ProgramResult result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The paths in `run` are filled in by run(), so the expected text can only be built after it.
    EXPECT_EQ(result.err,
              run.console("", differs("atlas", run.atlas, run.skeleton, GetParam().reason), ""));
    // The same table for every case, even a flipped or shifted atlas: voxels are matched by their
    // index in the grid, not by their position in space.
    EXPECT_EQ(run.table(), expected_table);
}

TEST_P(SkelvaneGeometryTest, ASubjectOfOtherGeometryIsWarnedOfAfterItsReadingLine) {
    GeometryRun run;
    set_geometry(run.subject_layout, GetParam());
    const ProgramResult result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              run.console("", "",
                          differs("subject image", run.subject, run.skeleton, GetParam().reason)));
    EXPECT_EQ(run.table(), expected_table);
}

// A skeleton without geometry leaves nothing to compare the others with.
TEST_P(SkelvaneGeometryTest, NothingIsComparedWithASkeletonOfNoGeometry) {
    GeometryRun run;
    // Clearing the code is enough, although the matrix stays in the layout: in NIfTI a code of 0
    // says that the sform is not to be used.
    run.skeleton_layout.sform_code = 0;
    set_geometry(run.atlas_layout, GetParam());
    // Atlas and subject take the same case, so the two agree with each other and only the skeleton
    // stands apart.
    set_geometry(run.subject_layout, GetParam());
    const ProgramResult result = run.run();
    EXPECT_EQ(result.status, 0);
    // No warning even for cases such as FlippedX, which the two tests above expect to be reported.
    EXPECT_EQ(result.err, run.console("", "", ""));
    EXPECT_EQ(run.table(), expected_table);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkelvaneGeometryTest, testing::ValuesIn(geometry_cases()),
                         [](const testing::TestParamInfo<GeometryCase>& info) {
                             // The case name becomes the end of the test's name, so it must be
                             // unique and hold only letters, digits and underscores, or GoogleTest
                             // rejects it.
                             return std::string(info.param.name);
                         });

TEST(SkelvaneContentWarnings, AtlasValuesWithAFractionAtSkeletonVoxelsAreCounted) {
    GeometryRun run;
    // Voxels 0 and 4 lie on the skeleton; 8 does not and is not counted.
    run.atlas_layout =
        values_image(3, 2, 2, DT_FLOAT32, {1.5, 1, 2, 2, 3.25, 0, 1, 2, 2.5, 3, 1, 0});
    // The assignment above replaced the whole layout, and with it the geometry set by the
    // constructor. It is set again so that the fraction warning is the only one expected.
    skeleton_geometry(run.atlas_layout);
    const ProgramResult result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // Voxel 4 counts towards the 2 although its subject value is -0.5 and it adds nothing to the
    // table: the warning looks at skeleton and atlas alone.
    EXPECT_EQ(result.err, run.console("",
                                      "warning: atlas '" + run.atlas +
                                          "': 2 skeleton voxels hold values that are not whole "
                                          "numbers, which no look-up value matches\n",
                                      ""));
    // Voxel 0 belongs to no region now: Left is 1 6 10 -> 1.375 / 3.
    EXPECT_EQ(run.table(),
              "Tract,Average,nVoxels\nAverageFA,0.392857,7\nLeft,0.458333,3\nRight,0.75,1\n"
              "Background,0.1875,2\n");
}

TEST(SkelvaneContentWarnings, ImagesOfSeveralVolumesAreNamedAndTheFirstIsRead) {
    GeometryRun run;
    // Built again from doubles because the loop below extends `values`, which holds doubles.
    run.subject_layout = values_image(
        3, 2, 2, DT_FLOAT32, std::vector<double>(subject_values.begin(), subject_values.end()));
    skeleton_geometry(run.subject_layout);
    for (ImageLayout* layout : {&run.skeleton_layout, &run.subject_layout}) {
        std::vector<double> values = layout->values;
        // Two volumes of 3 x 2 x 2 voxels need 24 values. The first twelve stay as they were, so
        // the first volume still gives the expected table.
        layout->nt = 2;
        // The second volume would count every voxel.
        values.resize(24, 1.0);
        layout->values = values;
    }
    run.atlas_layout.nt = 3;
    // The two added volumes hold label 0 throughout, so reading either of them would move the
    // voxels of Left and Right into Background.
    run.atlas_layout.values.resize(36, 0.0);
    const ProgramResult result = run.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        run.console(
            "warning: image '" + run.skeleton + "' holds 2 volumes; only the first is read\n",
            "warning: image '" + run.atlas + "' holds 3 volumes; only the first is read\n",
            "warning: image '" + run.subject + "' holds 2 volumes; only the first is read\n"));
    EXPECT_EQ(run.table(), expected_table);
}

}  // namespace
