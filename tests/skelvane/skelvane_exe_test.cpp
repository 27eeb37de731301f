// Runs the real skelvane_exe on images written with nifticlib and compares the whole table,
// the console lines on each stream and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "image_writer.h"
#include "nifti_env.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

// Both macros must be defined when this is compiled and expand to something a string can be built
// from.
const std::string exe = SKELVANE_EXE;
const std::string per_region_exe = PER_REGION_EXE;

// A 3 x 2 x 2 grid, x fastest. Subject values are binary fractions so that every expected mean
// below is exact and was worked out by hand.
//   index:     0     1     2     3     4     5     6     7     8     9    10    11
const std::vector<double> skeleton_values = {1, 1, 0, 1, 1, 1, 0.2, 1, 0, -1, 1, 1};
// 200 needs all eight bits of an unsigned byte: read as signed it would be -56, and the row for
// High would be empty. Value 2 stands at voxels 2, 3 and 7, but only voxel 3 is in the skeleton
// with a positive subject value.
const std::vector<double> atlas_values = {1, 1, 2, 2, 3, 0, 1, 2, 3, 3, 200, 0};
// Voxel 7 is in the skeleton with a subject value of exactly 0 and must not be counted. Voxels 2,
// 8 and 9 hold positive values outside the skeleton, so a reader that ignored the mask would
// change the averages.
const std::vector<float> subject_values = {0.25f,  0.5f, 0.9f, 0.75f, -0.5f, 0.125f,
                                           0.375f, 0.0f, 0.6f, 0.8f,  0.5f,  0.25f};
// Qualifying voxels (skeleton > 0 and subject > 0): 0 1 3 5 6 10 11.
//   AverageFA: 0.25+0.5+0.75+0.125+0.375+0.5+0.25 = 2.75 over 7 -> 0.392857
//   value 1 (0 1 6): 1.125/3 = 0.375; value 2 (3): 0.75; value 3: none (4 is negative, 8 and 9
//   lie outside the skeleton); value 0 (5 11): 0.375/2 = 0.1875; value 200 (10): 0.5.
const std::string lut_text =
    "1\tLeft\tx\n2\tRight\tx\n3\tEmpty\tx\n0\tBackground\tx\n200\tHigh\tx\n";
// The whole skeleton comes first and then one row per look-up entry, in the order of the look-up
// table and not of the values. Means have six significant digits, and an empty region's 0/0 is
// printed with its sign as -nan.
const std::string expected_table =
    "Tract,Average,nVoxels\n"
    "AverageFA,0.392857,7\n"
    "Left,0.375,3\n"
    "Right,0.75,1\n"
    "Empty,-nan,0\n"
    "Background,0.1875,2\n"
    "High,0.5,1\n";

// Fixes the extents that the three standard images share. Values are given as doubles whatever the
// data type, and the list may be empty when the caller fills it afterwards, as the test with three
// volumes does.
ImageLayout layout_of(int datatype, const std::vector<double>& values, ImageForm form) {
    return values_image(3, 2, 2, datatype, values, form);
}

// The paths of one run. Tests change single paths before running the program, and both args() and
// the expected console lines are built from the current ones, so a changed path is followed in
// both.
struct Fixture {
    std::shared_ptr<const TempFolder> temp;  // holds `folder`, for as long as any copy lives
    std::string folder;
    std::string lut, skeleton, atlas, subject, output_name;
    // The order is fixed by the command line: the output name comes before the subject image.
    std::vector<std::string> args() const { return {lut, skeleton, atlas, output_name, subject}; }
    // Reads the file at each call, so it must follow the run. The program appends .csv to the
    // output name, and so does this.
    std::string table() const { return read_file(output_name + ".csv"); }
};

// The standard fixture in one form, with the atlas and skeleton of the given types.
Fixture make_run(ImageForm form, bool other_byte_order = false, int atlas_type = DT_UINT8,
                 int skeleton_type = DT_FLOAT32) {
    Fixture run;
    run.temp = std::make_shared<const TempFolder>("skelvane");
    run.folder = run.temp->path();
    run.lut = run.folder + "/lut.txt";
    write_file(run.lut, lut_text);
    ImageLayout skeleton = layout_of(skeleton_type, skeleton_values, form);
    ImageLayout atlas = layout_of(atlas_type, atlas_values, form);
    ImageLayout subject = float32_image(3, 2, 2, subject_values, form);
    // All three images get the same byte order, so one flag turns the whole run to swapped data.
    for (ImageLayout* layout : {&skeleton, &atlas, &subject})
        layout->other_byte_order = other_byte_order;
    // write_image gets a base name, and the path it returns is kept, because the extension depends
    // on the form.
    run.skeleton = write_image(run.folder + "/skeleton", skeleton);
    run.atlas = write_image(run.folder + "/atlas", atlas);
    run.subject = write_image(run.folder + "/subject", subject);
    run.output_name = run.folder + "/out";
    return run;
}

// The expected standard error of a complete run with the standard look-up table. The label total
// is one more than the table's five lines, and the last line appears once because only one region,
// Empty, has no voxels. A test that changes either needs other text.
std::string console_of(const Fixture& run) {
    return "Reading Look-up file " + run.lut + "\n" + "Read a total of 6 labels\n" +
           "Reading in Skeleton " + run.skeleton + "\n" + "Reading in Label Atlas/mask " +
           run.atlas + "\n" + "Reading in subject image " + run.subject + "\n" + "Creating table " +
           run.output_name + ".csv\n" + "Writing " + run.output_name + ".csv\n" +
           "No values were found for this track\n";
}

// The per-region arrangement (one pass per look-up entry) must write the same bytes.
void expect_per_region_agrees(const Fixture& run) {
    // The copy shares the folder but writes under another name, so that both tables exist side by
    // side. The run under test must have written its own table before this is called.
    Fixture reference = run;
    reference.output_name = run.output_name + "_per_region";
    const ProgramResult result = run_program(per_region_exe, reference.args(), nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(reference.table(), run.table());
}

// How the subject image of a form case stores its values: scaled (slope 0: not), and with a
// second volume that must not be read.
struct SubjectStorage {
    // In a NIfTI header a slope of 0 means that the stored values are used as they are, so the
    // defaults describe a plain image of one volume.
    float slope = 0.0f, intercept = 0.0f;
    int volumes = 1;
};

// One way of storing the three images. The subject's storage comes last with a default, so that
// cases with a plain subject can leave it out.
struct FormCase {
    const char* name;
    ImageForm form;
    bool other_byte_order;
    int atlas_type;
    int skeleton_type;
    SubjectStorage subject = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

// The subject values stored so that `storage` gives them back exactly (binary fractions whose
// scaling is exact), followed by a second volume of 7s where asked.
void store_subject(Fixture& run, const FormCase& c) {
    const SubjectStorage& storage = c.subject;
    // A plain subject was already written by make_run, and its path stays in the fixture.
    if (storage.slope == 0.0f && storage.volumes == 1) return;
    // An unscaled image with several volumes has slope 0 in its header, which must not become a
    // divisor here. The header still gets the 0 below.
    const double slope = storage.slope == 0.0f ? 1.0 : storage.slope;
    std::vector<double> stored;
    // The inverse of the reader's scaling. With slope 0.5 and intercept -0.25 the value 0.375 is
    // stored as (0.375 + 0.25) / 0.5 = 1.25, and 1.25 * 0.5 - 0.25 gives 0.375 back. 0.9, 0.6 and
    // 0.8 are no binary fractions, but they lie outside the skeleton and enter no average.
    for (const float value : subject_values) stored.push_back((value - storage.intercept) / slope);
    ImageLayout subject = values_image(3, 2, 2, DT_FLOAT32, stored, c.form);
    subject.scl_slope = storage.slope;
    subject.scl_inter = storage.intercept;
    subject.other_byte_order = c.other_byte_order;
    subject.nt = storage.volumes;
    // Each further volume adds twelve voxels of 7, larger than any subject value, so that reading
    // past the first volume would show in the averages.
    for (int volume = 1; volume < storage.volumes; ++volume) {
        subject.values.insert(subject.values.end(), subject_values.size(), 7.0);
    }
    // A base name of its own keeps the new file from sharing one with the subject already in the
    // folder, which would bring a warning about several files.
    run.subject = write_image(run.folder + "/subject_stored", subject);
}

class ImageFormTest : public ::testing::TestWithParam<FormCase> {};

// The zlib path, per_region's, gives the same table as the ISA-L path of skelvane_exe.
TEST_P(ImageFormTest, EveryFormAndTypeGivesTheSameTableAndConsole) {
    const FormCase& c = GetParam();
    Fixture run = make_run(c.form, c.other_byte_order, c.atlas_type, c.skeleton_type);
    store_subject(run, c);
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 0) << result.err;
    // Standard output stays empty because no table exists yet in the new folder; replacing one is
    // announced there.
    EXPECT_EQ(result.out, "");
    std::string console = console_of(run);
    if (c.subject.volumes > 1) {
        const std::string reading = "Reading in subject image " + run.subject + "\n";
        // The warning is expected directly after the line that announces the subject image, so it
        // is inserted at the end of that line and not appended to the whole text.
        console.insert(console.find(reading) + reading.size(),
                       "warning: image '" + run.subject + "' holds " +
                           std::to_string(c.subject.volumes) +
                           " volumes; only the first is read\n");
    }
    EXPECT_EQ(result.err, console);
    EXPECT_EQ(run.table(), expected_table);
    expect_per_region_agrees(run);
}

// The cases with the other byte order use atlas types of two or four bytes, since a one-byte atlas
// has no order to swap. No case stores the atlas as signed bytes, which could not hold 200. A
// slope of 1 with intercept 0 is marked as scaling yet changes no value. The names become part of
// the test names and may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, ImageFormTest,
    ::testing::Values(
        FormCase{"Nii", ImageForm::nii, false, DT_UINT8, DT_FLOAT32},
        FormCase{"NiiGz", ImageForm::nii_gz, false, DT_UINT8, DT_FLOAT32},
        FormCase{"Pair", ImageForm::pair, false, DT_UINT8, DT_FLOAT32},
        FormCase{"PairGz", ImageForm::pair_gz, false, DT_UINT8, DT_FLOAT32},
        FormCase{"AnalyzePair", ImageForm::analyze_pair, false, DT_UINT8, DT_FLOAT32},
        FormCase{"NiiOtherOrder", ImageForm::nii, true, DT_INT16, DT_FLOAT32},
        FormCase{"NiiGzOtherOrder", ImageForm::nii_gz, true, DT_INT32, DT_FLOAT32},
        FormCase{"PairOtherOrder", ImageForm::pair, true, DT_UINT16, DT_FLOAT32},
        FormCase{"AnalyzeOtherOrder", ImageForm::analyze_pair, true, DT_INT16, DT_FLOAT32},
        FormCase{"Int32Atlas", ImageForm::nii, false, DT_INT32, DT_FLOAT32},
        FormCase{"Uint32Atlas", ImageForm::nii, false, DT_UINT32, DT_FLOAT32},
        FormCase{"FloatAtlas", ImageForm::nii, false, DT_FLOAT32, DT_FLOAT32},
        FormCase{"Int16Atlas", ImageForm::nii_gz, false, DT_INT16, DT_FLOAT32},
        FormCase{
            "ScaledSubjectGz", ImageForm::nii_gz, false, DT_UINT8, DT_FLOAT32, {0.5f, -0.25f, 1}},
        FormCase{"ScaledSubjectPairGzOtherOrder",
                 ImageForm::pair_gz,
                 true,
                 DT_INT16,
                 DT_FLOAT32,
                 {2.0f, 0.0f, 1}},
        FormCase{
            "SlopeOneSubjectGz", ImageForm::nii_gz, false, DT_UINT8, DT_FLOAT32, {1.0f, 0.0f, 1}},
        FormCase{"FourDSubjectGz", ImageForm::nii_gz, false, DT_UINT8, DT_FLOAT32, {0.0f, 0.0f, 2}},
        FormCase{"FourDSubjectPairGzOtherOrder",
                 ImageForm::pair_gz,
                 true,
                 DT_INT16,
                 DT_FLOAT32,
                 {0.0f, 0.0f, 3}},
        FormCase{
            "FourDScaledSubjectNii", ImageForm::nii, false, DT_UINT8, DT_FLOAT32, {0.5f, 0.0f, 2}}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(SkelvaneExe, AnInt8SkeletonIsAMaskBySign) {
    // -1 and 0 lie outside, 1 inside; 0.2 of the float skeleton becomes 0 as an integer, so
    // voxel 6 drops out: AverageFA 2.375/6, Left 0.75/2.
    Fixture run = make_run(ImageForm::nii);
    // Written under another base name, so that the float skeleton beside it is not a second
    // candidate for the same name.
    ImageLayout skeleton = layout_of(DT_INT8, skeleton_values, ImageForm::nii);
    run.skeleton = write_image(run.folder + "/skeleton8", skeleton);
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(run.table())[1], "AverageFA,0.395833,6");
    EXPECT_EQ(split_lines(run.table())[2], "Left,0.375,2");
    expect_per_region_agrees(run);
}

TEST(SkelvaneExe, ExistingTableIsAnnouncedAndReplacedWhole) {
    const Fixture run = make_run(ImageForm::nii_gz);
    // Far longer than the new table, so that writing over it without truncating would leave a tail
    // of x behind.
    write_file(run.output_name + ".csv", std::string(5000, 'x') + "\n");
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 0) << result.err;
    // The announcement goes to standard output, unlike the progress lines, which go to standard
    // error.
    EXPECT_EQ(result.out, "Output file already exists, deleting...\n");
    EXPECT_EQ(run.table(), expected_table);
}

TEST(SkelvaneExe, NamesWithoutExtensionAreCompletedAndCsvIsAlwaysAppended) {
    Fixture run = make_run(ImageForm::nii_gz);
    // The names lose their extension, and the program has to find skeleton.nii.gz and atlas.nii.gz
    // by itself.
    run.skeleton = run.folder + "/skeleton";
    run.atlas = run.folder + "/atlas";
    // An output name that already ends in .csv is not recognised as complete: the table goes to
    // out.csv.csv.
    run.output_name = run.folder + "/out.csv";
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 0) << result.err;
    // The expected lines are built from the shortened paths, so the console must repeat the names
    // as given and not as completed.
    EXPECT_EQ(result.err, console_of(run));
    EXPECT_EQ(read_file(run.folder + "/out.csv.csv"), expected_table);
}

TEST(SkelvaneExe, ScaledIntegersAndTheFirstVolumeOfA4DImage) {
    Fixture run = make_run(ImageForm::nii);
    // Stored 50 * 0.005 + 0.25 = 0.5 at every voxel of the first of three volumes, so voxel 4
    // now counts for value 3 too; the later volumes would give other means.
    ImageLayout subject = layout_of(DT_INT16, {}, ImageForm::nii_gz);
    subject.nt = 3;
    // Three volumes of twelve voxels. The last two hold 12 to 35 in place of 50, so a reader that
    // picked a later volume or averaged over volumes would not arrive at 0.5.
    subject.values.assign(36, 50.0);
    for (std::size_t i = 12; i < 36; ++i) subject.values[i] = static_cast<double>(i);
    subject.scl_slope = 0.005f;
    subject.scl_inter = 0.25f;
    run.subject = write_image(run.folder + "/scaled", subject);
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    // With every subject value positive, all nine voxels of the positive skeleton count: 0, 1 and
    // 6 for Left, 3 and 7 for Right, 4 for Empty, 5 and 11 for Background and 10 for High. No
    // region is empty, so no mean is a NaN.
    EXPECT_EQ(run.table(),
              "Tract,Average,nVoxels\nAverageFA,0.5,9\nLeft,0.5,3\nRight,0.5,2\nEmpty,0.5,1\n"
              "Background,0.5,2\nHigh,0.5,1\n");
    expect_per_region_agrees(run);
}

TEST(SkelvaneExe, TenVoxelsOfOneTenth) {
    // The folder belongs to this object, so it has to outlive the run and the reading of the
    // table.
    const TempFolder temp("skelvane");
    const std::string folder = temp.path();
    write_file(folder + "/lut.txt", "4\tR\tx\n");
    const std::string mask = write_image(
        folder + "/mask", layout_of(DT_UINT8, std::vector<double>(12, 1), ImageForm::nii));
    std::vector<double> atlas(12, 4);
    // The last two voxels get a label that the table does not ask for. They count for the whole
    // skeleton, 12 voxels, but not for R, 10 voxels.
    atlas[10] = atlas[11] = 0;
    const std::string atlas_path =
        write_image(folder + "/atlas", layout_of(DT_UINT8, atlas, ImageForm::nii));
    const std::string subject =
        write_image(folder + "/fa", float32_image(3, 2, 2, std::vector<float>(12, 0.1f)));
    const ProgramResult result = run_program(
        exe, {folder + "/lut.txt", mask, atlas_path, folder + "/t", subject}, nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(folder + "/t.csv"), "Tract,Average,nVoxels\nAverageFA,0.1,12\nR,0.1,10\n");
}

// The console of a complete run whose look-up table gives `n_labels` and writes `warnings`.
std::string console_with(const Fixture& run, const std::string& warnings, int n_labels) {
    // Only the part before the skeleton line differs between look-up tables, so the rest is cut
    // from the standard text. It still expects exactly one empty region, which holds for the
    // tables used here.
    const std::string standard = console_of(run);
    return "Reading Look-up file " + run.lut + "\n" + warnings + "Read a total of " +
           std::to_string(n_labels) + " labels\n" +
           standard.substr(standard.find("Reading in Skeleton"));
}

// One look-up text and what the program makes of it.
struct LookUpTextCase {
    const char* name;
    std::string lut;
    int status;
    // A function and not a string, because the messages hold paths that are known only once the
    // temporary folder exists.
    std::function<std::string(const Fixture&)> err;
    std::string table;  // empty: none is written
};

void PrintTo(const LookUpTextCase& c, std::ostream* out) { *out << c.name; }

class LookUpTextTest : public ::testing::TestWithParam<LookUpTextCase> {};

TEST_P(LookUpTextTest, GivesTheTableTheLinesAndTheStatus) {
    const LookUpTextCase& c = GetParam();
    Fixture run = make_run(ImageForm::nii);
    // Replaces the look-up table that make_run wrote; the images stay the standard ones.
    write_file(run.lut, c.lut);
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err(run));
    if (c.table.empty()) {
        // access fails when the file does not exist, so a refused look-up table must leave no
        // output behind, not even an empty one.
        EXPECT_NE(::access((run.output_name + ".csv").c_str(), F_OK), 0);
    } else {
        EXPECT_EQ(run.table(), c.table);
    }
}

// Lines are counted from 1, and a header counts as a line like any other.
std::string read_as_zero(const Fixture& run, int line, const std::string& value) {
    return "warning: look-up table '" + run.lut + "': line " + std::to_string(line) +
           ": the value '" + value + "' does not start with a number and is read as 0\n";
}

// Covers texts that differ from the standard one in line ends, in a leading byte order mark or in
// lines without a number. The mark is written with hex escapes, which run on for as long as hex
// digits follow: a text starting with a letter from A to F would have to be a separate literal.
INSTANTIATE_TEST_SUITE_P(
    Texts, LookUpTextTest,
    ::testing::Values(
        // Read with the mark, value 1 would be 0 and its row that of the background.
        LookUpTextCase{"ByteOrderMark", "\xEF\xBB\xBF" + lut_text, 0,
                       [](const Fixture& r) { return console_of(r); }, expected_table},
        LookUpTextCase{"CrLfLineEnds", replaced(lut_text, "\n", "\r\n"), 0,
                       [](const Fixture& r) { return console_of(r); }, expected_table},
        LookUpTextCase{"CrLineEnds", replaced(lut_text, "\n", "\r"), 1,
                       [](const Fixture& r) {
                           return "Reading Look-up file " + r.lut +
                                  "\ncannot read look-up table '" + r.lut +
                                  "': line 1 holds a carriage return inside the line (CR line "
                                  "ends?)\n";
                       },
                       ""},
        // Both lines stand for value 0, so both rows are the background's (voxels 5 and 11).
        LookUpTextCase{
            "HeaderAndCommentedOutLine", "Value\tLabel\tNote\n" + lut_text + "#3\tOld\tx\n", 0,
            [](const Fixture& r) {
                return console_with(r, read_as_zero(r, 1, "Value") + read_as_zero(r, 7, "#3"), 8);
            },
            "Tract,Average,nVoxels\n"
            "AverageFA,0.392857,7\n"
            "Label,0.1875,2\n"
            "Left,0.375,3\n"
            "Right,0.75,1\n"
            "Empty,-nan,0\n"
            "Background,0.1875,2\n"
            "High,0.5,1\n"
            "Old,0.1875,2\n"},
        LookUpTextCase{
            "HeaderAfterAMarkWithCrLfLineEnds",
            "\xEF\xBB\xBFValue\tLabel\tNote\r\n" + replaced(lut_text, "\n", "\r\n"), 0,
            [](const Fixture& r) { return console_with(r, read_as_zero(r, 1, "Value"), 7); },
            "Tract,Average,nVoxels\n"
            "AverageFA,0.392857,7\n"
            "Label,0.1875,2\n" +
                expected_table.substr(expected_table.find("Left,"))},
        LookUpTextCase{"HeaderThenAShortLine", "Value\tLabel\tNote\n1\tLeft\n", 1,
                       [](const Fixture& r) {
                           // The header would bring a warning that its value is read as 0, but
                           // none is expected here: a line with too few fields ends the run with
                           // the format error alone.
                           return "Reading Look-up file " + r.lut +
                                  "\nWrong table format. Only found 2\n";
                       },
                       ""}),
    [](const ::testing::TestParamInfo<LookUpTextCase>& info) {
        return std::string(info.param.name);
    });

TEST(SkelvaneExe, EmptyLookUpTableGivesTheTwoLineTable) {
    Fixture run = make_run(ImageForm::nii);
    write_file(run.lut, "");
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    // The total is one more than the number of entries here too, so an empty file is reported as 1
    // label.
    EXPECT_EQ(split_lines(result.err)[1], "Read a total of 1 labels");
    EXPECT_EQ(run.table(), "Tract,Average,nVoxels\nAverageFA,0.392857,7\n");
}

TEST(SkelvaneExe, AnyOtherArgumentCountPrintsTheUsage) {
    // Compared byte for byte, including the space at the end of the first line and the program
    // names as they stand.
    const std::string usage =
        "ploxite_exe LabelsFile MASK.nii ROIAtlas.nii OutputCSV InputImage \n"
        "This code will print out the average FA value along a skeleton and ROI values on that "
        "skeleton according to an ROI atlas, for example the JHU-ROI atlas (provided with this "
        "code).\n"
        "The look up table for the atlas should be tab-delimited --  the first column should "
        "refer to the voxel value within the image and the second column should refer to the "
        "desired label of the region.\n"
        "./skelvane_exe look_up_table.txt skeleton.nii.gz JHU-WhiteMatter-labels-1mm.nii.gz "
        "OutputfileName Subject_FAskeleton.nii.gz\n"
        "example -- ./skelvane_exe KESTRO_look_up_table.txt mean_FA_skeleton.nii.gz "
        "JHU-WhiteMatter-labels-1mm.nii.gz Subject*_ROIout Subject*_FA.nii.gz\n";
    // None, one too few and one too many around the five arguments the program takes.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"a", "b", "c", "d"}, {"a", "b", "c", "d", "e", "f"}}) {
        const ProgramResult result = run_program(exe, args, nifti_env);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage);
    }
}

// Every failure: the status, the last line on standard error, and an old table left as it was.
struct FailureCase {
    const char* name;
    std::function<void(Fixture&)> spoil;  // makes the fixture bad
    // Called after spoil, so it sees the changed paths.
    std::function<std::string(const Fixture&)> last_line;
    std::map<std::string, std::string> env;  // on top of nifti_env
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, EndsWithOneLineStatusOneAndTheOldTableKept) {
    const FailureCase& c = GetParam();
    Fixture run = make_run(ImageForm::nii_gz);
    const std::string old_table = "Tract,Average,nVoxels\nold,1,1\n";
    // The old table is in place before the fixture is spoilt, so each case shows that a failure
    // leaves an earlier result untouched.
    write_file(run.output_name + ".csv", old_table);
    c.spoil(run);
    std::map<std::string, std::string> env = nifti_env;
    // The case's variables override those of nifti_env, which is copied first so that other tests
    // keep the common settings.
    for (const auto& [key, value] : c.env) env[key] = value;
    const ProgramResult result = run_program(exe, run.args(), env);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = split_lines(result.err);
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because progress lines and the image library's own messages
    // may come before it.
    EXPECT_EQ(lines.back(), c.last_line(run));
    // A run that replaces a table announces it on standard output. Empty output shows that the
    // failure came before the program reached that step.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(run.output_name + ".csv"), old_table);
}

// An image of valid type and equal values, for cases in which the extents or the length of the
// data are at fault.
ImageLayout float_layout(int nx, int ny, int nz, ImageForm form = ImageForm::nii) {
    return float32_image(nx, ny, nz,
                         std::vector<float>(static_cast<std::size_t>(nx) * ny * nz, 0.5f), form);
}

// The line that ends a run when the image library could not open an image. It names no file, so
// cases for different images share it.
const std::string null_fslio = "Error:: FslGetDim: Null pointer passed for FSLIO";

// Each case changes one thing in a good run: a path, a file's content or an environment variable.
// Everything read before it still succeeds, so the last line belongs to that change.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"LookUpTableMissing",
                    [](Fixture& r) { r.lut += ".missing"; },
                    [](const Fixture& r) {
                        return "cannot open look-up table '" + r.lut +
                               "': No such file or directory";
                    },
                    {}},
        FailureCase{"LookUpLineWithTwoFields",
                    [](Fixture& r) { write_file(r.lut, "1\tA\tx\n2\tB\n"); },
                    [](const Fixture&) { return std::string("Wrong table format. Only found 2"); },
                    {}},
        FailureCase{"OutputTypeUnset",
                    [](Fixture&) {},
                    [](const Fixture& r) {
                        // The files are good here and only the environment is wrong. The message
                        // names the skeleton because it is the first image to be opened.
                        return "cannot open image '" + r.skeleton +
                               "': FSLOUTPUTTYPE must be NIFTI, NIFTI_GZ, NIFTI_PAIR or "
                               "NIFTI_PAIR_GZ (it is unset)";
                    },
                    {{"FSLOUTPUTTYPE", unset_variable}}},
        FailureCase{"OutputTypeLowerCase",
                    [](Fixture&) {},
                    [](const Fixture& r) {
                        // The value is matched with its case: 'nifti' is refused although NIFTI is
                        // accepted.
                        return "cannot open image '" + r.skeleton +
                               "': FSLOUTPUTTYPE must be NIFTI, NIFTI_GZ, NIFTI_PAIR or "
                               "NIFTI_PAIR_GZ (it is 'nifti')";
                    },
                    {{"FSLOUTPUTTYPE", "nifti"}}},
        FailureCase{"AtlasMissing",
                    [](Fixture& r) { r.atlas = r.folder + "/nothing.nii.gz"; },
                    [](const Fixture&) { return null_fslio; },
                    {}},
        FailureCase{"PairWithoutData",
                    [](Fixture& r) {
                        r.atlas = write_image(r.folder + "/pair",
                                              layout_of(DT_UINT8, atlas_values, ImageForm::pair));
                        // Leaves a header without its data file, which is reported in the same way
                        // as an image that does not exist.
                        std::remove((r.folder + "/pair.img").c_str());
                    },
                    [](const Fixture&) { return null_fslio; },
                    {}},
        FailureCase{"MincName",
                    [](Fixture& r) { r.subject = r.folder + "/subject.mnc"; },
                    [](const Fixture& r) {
                        // No file of this name is created, so the refusal has to come from the
                        // extension alone.
                        return "cannot open image '" + r.subject +
                               "': MINC images are not supported";
                    },
                    {}},
        FailureCase{"Float64Image",
                    [](Fixture& r) {
                        // The numbers in the image do not matter, since its type is refused. The
                        // same holds for the colour and complex images below.
                        r.subject = write_image(
                            r.folder + "/f64", layout_of(DT_FLOAT64, atlas_values, ImageForm::nii));
                    },
                    [](const Fixture&) { return std::string("Wrong image format."); },
                    {}},
        FailureCase{"RgbImage",
                    [](Fixture& r) {
                        r.atlas = write_image(r.folder + "/rgb",
                                              layout_of(DT_RGB24, atlas_values, ImageForm::nii));
                    },
                    [](const Fixture&) { return std::string("Wrong image format."); },
                    {}},
        FailureCase{"RgbaImage",
                    [](Fixture& r) {
                        r.atlas = write_image(r.folder + "/rgba",
                                              layout_of(DT_RGBA32, atlas_values, ImageForm::nii));
                    },
                    [](const Fixture&) { return std::string("Wrong image format."); },
                    {}},
        FailureCase{"ComplexImage",
                    [](Fixture& r) {
                        r.atlas =
                            write_image(r.folder + "/cx",
                                        layout_of(DT_COMPLEX64, atlas_values, ImageForm::nii));
                    },
                    [](const Fixture&) { return std::string("Wrong image format."); },
                    {}},
        FailureCase{
            "AtlasOfOtherExtents",
            [](Fixture& r) { r.atlas = write_image(r.folder + "/small", float_layout(3, 2, 1)); },
            [](const Fixture& r) {
                // The skeleton is the reference for the extents, so the message gives both shapes
                // and names both files.
                return "cannot use atlas '" + r.atlas +
                       "': its extents 3 x 2 x 1 differ from those of skeleton '" + r.skeleton +
                       "' (3 x 2 x 2)";
            },
            {}},
        FailureCase{"SubjectOfOtherExtents",
                    [](Fixture& r) {
                        // 2 x 3 x 2 has twelve voxels like the skeleton's 3 x 2 x 2, so comparing
                        // the number of voxels would let it pass; the extents have to be compared
                        // axis by axis.
                        r.subject =
                            write_image(r.folder + "/big", float_layout(2, 3, 2, ImageForm::pair));
                    },
                    [](const Fixture& r) {
                        return "cannot use subject image '" + r.subject +
                               "': its extents 2 x 3 x 2 differ from those of skeleton '" +
                               r.skeleton + "' (3 x 2 x 2)";
                    },
                    {}},
        FailureCase{"TruncatedData",
                    [](Fixture& r) {
                        r.subject = write_image(r.folder + "/short",
                                                float_layout(3, 2, 2, ImageForm::pair));
                        ::truncate((r.folder + "/short.img").c_str(), 40);
                    },
                    [](const Fixture& r) {
                        // Twelve floats of 4 bytes make 48, and the cut leaves 40, which is ten
                        // voxels. The message names the .img file that is short, not the path
                        // given for the subject.
                        return "cannot read image data '" + r.folder +
                               "/short.img': the file ends before the first volume is complete (40 "
                               "of 48 bytes)";
                    },
                    {}},
        FailureCase{"SeveralFilesAndQuit",
                    [](Fixture& r) {
                        // Puts skeleton.nii beside skeleton.nii.gz, and the name without extension
                        // then fits both. With the extension left on, the choice would be clear.
                        write_image(r.folder + "/skeleton",
                                    layout_of(DT_FLOAT32, skeleton_values, ImageForm::nii));
                        r.skeleton = r.folder + "/skeleton";
                    },
                    [](const Fixture& r) {
                        return "cannot open image '" + r.skeleton +
                               "': several image files share its base name (" + r.skeleton +
                               ".nii, " + r.skeleton + ".nii.gz) and FSLMULTIFILEQUIT is set";
                    },
                    {{"FSLMULTIFILEQUIT", "1"}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(SkelvaneExe, SeveralFilesForOneNameWarnAndReadTheOneTheLibraryFinds) {
    Fixture run = make_run(ImageForm::nii_gz);
    // Both files hold the same values, so the table cannot tell which was read; the warning has
    // to.
    write_image(run.folder + "/skeleton", layout_of(DT_FLOAT32, skeleton_values, ImageForm::nii));
    run.skeleton = run.folder + "/skeleton";
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = split_lines(result.err);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "warning: several image files share the base name of '" + run.skeleton +
                            "' (" + run.skeleton + ".nii, " + run.skeleton + ".nii.gz); reading '" +
                            run.skeleton + ".nii'");
    EXPECT_EQ(run.table(), expected_table);
}

TEST(SkelvaneExe, MissingAtlasShowsTheLibraryDiagnosticsBeforeTheNullHandleLine) {
    Fixture run = make_run(ImageForm::nii);
    run.atlas = run.folder + "/nothing";
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = split_lines(result.err);
    // Three lines up to the skeleton, the atlas line, at least one from the library and the
    // closing one make six.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], "Reading in Label Atlas/mask " + run.atlas);
    // Searched for within the line, so that what the library puts around the message does not
    // matter here. The subject's lines are compared word for word further down.
    EXPECT_NE(lines[4].find("failed to find header file for '" + run.atlas + "'"),
              std::string::npos);
    EXPECT_EQ(lines.back(), null_fslio);
}

// nifticlib's lines, word for word, for a subject image that is not there, and what its name
// functions say about a name with a mixed-case extension, each time it looks at it.
struct ReaderLinesCase {
    const char* name;
    std::function<void(Fixture&)> spoil;
    std::function<std::vector<std::string>(const Fixture&)> lines;  // after "Reading in subject"
    // Not always 1: an image can be found after all, once the library has printed its notes.
    int status;
};

void PrintTo(const ReaderLinesCase& c, std::ostream* out) { *out << c.name; }

class ReaderLinesTest : public ::testing::TestWithParam<ReaderLinesCase> {};

TEST_P(ReaderLinesTest, AreTheLinesUsersKnow) {
    const ReaderLinesCase& c = GetParam();
    Fixture run = make_run(ImageForm::nii);
    c.spoil(run);
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, c.status);
    const std::vector<std::string> lines = split_lines(result.err);
    ASSERT_GE(lines.size(), 5u) << result.err;
    EXPECT_EQ(lines[4], "Reading in subject image " + run.subject);
    // Everything after the subject line is compared as a whole, so an extra, missing or reordered
    // line fails as well as a changed one.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), c.lines(run));
    EXPECT_EQ(result.out, "");
}

const std::string mixed_case_note = "** mixed case extension '.Nii' is not valid";

// The order in which an unreadable header is reported: the reading function, the opening function
// that called it, then the program's own line for the null handle.
std::vector<std::string> header_not_found(const std::string& name) {
    return {"** ERROR (nifti_image_read): failed to find header file for '" + name + "'",
            "** ERROR: nifti_image_open(" + name + "): bad header info", null_fslio};
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReaderLinesTest,
    ::testing::Values(
        ReaderLinesCase{"Missing", [](Fixture& r) { r.subject = r.folder + "/none.nii.gz"; },
                        [](const Fixture& r) { return header_not_found(r.subject); }, 1},
        ReaderLinesCase{"MissingByAMixedCaseName",
                        [](Fixture& r) { r.subject = r.folder + "/none.Nii"; },
                        [](const Fixture& r) {
                            // Six notes when the search ends without an image, against three in
                            // the case below where one is found. A change in how often the name is
                            // looked up changes these counts.
                            std::vector<std::string> lines(6, mixed_case_note);
                            for (const std::string& line : header_not_found(r.subject))
                                lines.push_back(line);
                            return lines;
                        },
                        1},
        ReaderLinesCase{
            "PairWithoutData",
            [](Fixture& r) {
                r.subject = write_image(r.folder + "/pair",
                                        float32_image(3, 2, 2, subject_values, ImageForm::pair));
                // The header is still found, so the message is about the data file and not about
                // the header, yet the run ends with the same last line.
                std::remove((r.folder + "/pair.img").c_str());
            },
            [](const Fixture& r) {
                return std::vector<std::string>{
                    "** ERROR: nifti_image_open(" + r.subject + "): Can't open data file",
                    null_fslio};
            },
            1},
        // The image is found under the name with its extension left on, after the notes.
        ReaderLinesCase{"FoundByAMixedCaseName",
                        [](Fixture& r) {
                            // The rename needs the old path, so it comes before r.subject is
                            // changed. '.Nii' is not accepted as an extension, so the name is
                            // completed to subject.Nii.nii.
                            std::rename(r.subject.c_str(), (r.folder + "/subject.Nii.nii").c_str());
                            r.subject = r.folder + "/subject.Nii";
                        },
                        [](const Fixture& r) {
                            return std::vector<std::string>{
                                mixed_case_note,
                                mixed_case_note,
                                mixed_case_note,
                                "Creating table " + r.output_name + ".csv",
                                "Writing " + r.output_name + ".csv",
                                "No values were found for this track"};
                        },
                        0}),
    [](const ::testing::TestParamInfo<ReaderLinesCase>& info) {
        return std::string(info.param.name);
    });

TEST(SkelvaneExe, DamagedGzipDataIsAnErrorNotZeros) {
    Fixture run = make_run(ImageForm::nii_gz);
    // Large enough that the damage lands in the compressed voxels, not in the header.
    std::vector<float> values(64 * 64 * 16);
    // A fixed seed and wrapping arithmetic give the same noise in each run. Noise hardly
    // compresses, so the file stays large and its middle lies deep in the voxel data.
    std::uint64_t state = 12345;
    for (float& value : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        value = static_cast<float>(state >> 40) / 16777216.0f;
    }
    const std::string path =
        write_image(run.folder + "/noisy", float32_image(64, 64, 16, values, ImageForm::nii_gz));
    std::string bytes = read_file(path);
    // Exclusive-or with a mask that is not zero changes each of the 64 bytes, whatever it held
    // before.
    for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 64; ++at) bytes[at] ^= 0x5a;
    write_file(path, bytes);
    const std::string truncated = run.folder + "/cut.nii.gz";
    // Cut from the file that is already damaged: three quarters of the length still include the
    // changed bytes at the middle.
    write_file(truncated, read_file(path).substr(0, bytes.size() * 3 / 4));
    for (const std::string& image : {path, truncated}) {
        // The image stands in for the skeleton. Its 64 x 64 x 16 extents do not fit the atlas
        // either, so the expected message also shows that the fault in the data is told first.
        const ProgramResult result =
            run_program(exe, {run.lut, image, run.atlas, run.output_name, run.subject}, nifti_env);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(
            split_lines(result.err).back().rfind("cannot read image data '" + image + "': ", 0), 0u)
            << result.err;
        EXPECT_FALSE(::access((run.output_name + ".csv").c_str(), F_OK) == 0);
    }
}

// The subject's .nii.gz rewritten from the bytes it holds: gzip members of the pieces that
// `cuts` mark, followed by `after`, or the bytes as they are when `gzip` is false.
std::string rewrite_gzip(const Fixture& run, const std::vector<std::size_t>& cuts,
                         const std::string& after, bool gzip = true) {
    // The same values as in make_run's subject, so that a file that can be read must give the
    // standard table.
    const ImageLayout layout = float32_image(3, 2, 2, subject_values, ImageForm::nii_gz);
    std::vector<unsigned char> raw = nifti_header_bytes(layout);
    const std::vector<unsigned char> voxels = voxel_bytes(layout);
    raw.insert(raw.end(), voxels.begin(), voxels.end());
    std::string file;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    // The end of the data closes the last piece, so no cuts give one member and n cuts give n + 1.
    // Cuts must rise and lie within the data, since each piece runs from the previous cut to the
    // next.
    ends.push_back(raw.size());
    for (const std::size_t to : ends) {
        const std::string member = run.folder + "/member.gz";
        // Each piece is compressed on its own in a scratch file that the next one overwrites.
        // Members joined end to end form a valid gzip file. Without gzip the plain bytes end up
        // under a .nii.gz name.
        write_bytes(member, std::vector<unsigned char>(raw.begin() + from, raw.begin() + to), gzip);
        file += read_file(member);
        from = to;
    }
    const std::string path = run.folder + "/rewritten.nii.gz";
    write_file(path, file + after);
    return path;
}

struct GzipFileCase {
    const char* name;
    // Offsets into the uncompressed bytes, header first. When the voxels start at byte 352, a cut
    // at 370 falls 18 bytes into them, in the middle of voxel 4.
    std::vector<std::size_t> cuts;
    std::string after;
    bool gzip;
    // May be null, which leaves the file as written. A function that drops the last 12 bytes takes
    // the member's 8-byte trailer and 4 bytes of compressed data before it, so the stream ends too
    // early.
    std::function<std::string(std::string)> spoil;  // of the file's bytes
    const char* reason;                             // "" when the table is written
};

void PrintTo(const GzipFileCase& c, std::ostream* out) { *out << c.name; }

class GzipFileTest : public ::testing::TestWithParam<GzipFileCase> {};

// A subject read as zlib reads it: the same table as per_region's, which reads through zlib,
// or the fault in zlib's words.
TEST_P(GzipFileTest, IsReadAsZlibReadsIt) {
    const GzipFileCase& c = GetParam();
    Fixture run = make_run(ImageForm::nii_gz);
    run.subject = rewrite_gzip(run, c.cuts, c.after, c.gzip);
    if (c.spoil) write_file(run.subject, c.spoil(read_file(run.subject)));
    const ProgramResult result = run_program(exe, run.args(), nifti_env);
    // Wrapped in a string to compare the text and not the pointer. An empty reason stands for a
    // file that must be read without complaint.
    if (std::string(c.reason).empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, console_of(run));
        EXPECT_EQ(run.table(), expected_table);
        expect_per_region_agrees(run);
        return;
    }
    EXPECT_EQ(result.status, 1);
    // The fault of this small file is expected from the opening of the image, while the large
    // noisy image above reports its fault as one of reading the data.
    EXPECT_EQ(split_lines(result.err).back(),
              "cannot open image '" + run.subject + "': damaged gzip data (" + c.reason + ")");
}

// Changes one byte counted from the end, where 1 is the last; from_end must lie between 1 and the
// size. A gzip member ends with its uncompressed length in four bytes, lowest first, so mask 0x10
// on the third byte from the end alters that length by 4096.
std::string flip(std::string bytes, std::size_t from_end, char mask) {
    bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ mask);
    return bytes;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, GzipFileTest,
    ::testing::Values(
        GzipFileCase{"TwoMembers", {200}, "", true, nullptr, ""},
        GzipFileCase{"MembersSplittingTheHeaderAndAVoxel", {7, 349, 370}, "", true, nullptr, ""},
        GzipFileCase{"BytesAfterTheLastMember", {}, "not a member", true, nullptr, ""},
        GzipFileCase{"ZerosAfterTheLastMember", {100}, std::string(64, '\0'), true, nullptr, ""},
        GzipFileCase{"NoGzipDataInside", {}, "", false, nullptr, ""},
        GzipFileCase{"CutInsideItsBlock", {}, "", true,
                     [](std::string bytes) { return bytes.substr(0, bytes.size() - 30); },
                     "unexpected end of file"},
        GzipFileCase{"CutInsideTheSecondMember", {200}, "", true,
                     [](std::string bytes) { return bytes.substr(0, bytes.size() - 12); },
                     "unexpected end of file"},
        GzipFileCase{"AWrongLength", {}, "", true,
                     [](std::string bytes) { return flip(bytes, 3, 0x10); },
                     "incorrect length check"},
        GzipFileCase{"AWrongChecksumOfTheFirstMember", {300}, "", true,
                     [](std::string bytes) {
                         // A member starts with the bytes 1f 8b and the method 8, so the last
                         // match is the start of the second member. The eight bytes before it are
                         // the first member's trailer, four of checksum and four of length, and 7
                         // before the start lies in the checksum.
                         const std::size_t second = bytes.rfind("\x1f\x8b\x08");
                         bytes[second - 7] = static_cast<char>(bytes[second - 7] ^ 1);
                         return bytes; },
                     "incorrect data check"},
        GzipFileCase{"AMemberOfAnotherMethod", {200}, "", true,
                     [](std::string bytes) {
                         // The third byte of a member's header is its compression method. 8 is
                         // deflate, the one zlib accepts; the first member keeps it, so the fault
                         // appears only when reading goes on to the second.
                         bytes[bytes.rfind("\x1f\x8b\x08") + 2] = 9;
                         return bytes; },
                     "unknown compression method"}),
    [](const ::testing::TestParamInfo<GzipFileCase>& info) {
        return std::string(info.param.name); });
// clang-format on

TEST(SkelvaneExe, OutputThatCannotBeWrittenIsAnError) {
    Fixture run = make_run(ImageForm::nii);
    // The folder 'missing' is not created, so the table cannot be made there.
    run.output_name = run.folder + "/missing/out";
    ProgramResult result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(split_lines(result.err).back(),
              "cannot create ROI table '" + run.output_name + ".csv': No such file or directory");
    run.output_name = run.folder + "/dir";
    // A directory stands where the table should go. The path exists this time, and the expected
    // message speaks of writing and not of creating.
    ASSERT_EQ(::mkdir((run.output_name + ".csv").c_str(), 0755), 0);
    result = run_program(exe, run.args(), nifti_env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(split_lines(result.err).back(),
              "cannot write ROI table '" + run.output_name + ".csv': Is a directory");
}

}  // namespace
