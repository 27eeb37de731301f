/*
 * Runs the program named by MAKE_SAMPLE_DATA in temporary folders and judges it by its exit
 * status, its output and the files it leaves. SampleDataTest checks a complete data set for each
 * SampleCase, with file_names giving the expected files and read_image checking each image's form
 * and grid before its voxels are used. Further tests cover failures, refused arguments and the
 * help text. The last two compare a plain data set with one made by the same command plus extra
 * options, so they rely on the output being the same from run to run.
 */
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace {

struct ImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};
using ImagePtr = std::unique_ptr<nifti_image, ImageFree>;

// The name of atlas label v stands at v - 1, and the first 48 lines of the look-up table must
// follow this order.
const char* const tract_names[48] = {
    "MCP",    "PCT",    "GCC",    "BCC",    "SCC",    "FX",     "CST-R",   "CST-L",
    "ML-R",   "ML-L",   "ICP-R",  "ICP-L",  "SCP-R",  "SCP-L",  "CP-R",    "CP-L",
    "ALIC-R", "ALIC-L", "PLIC-R", "PLIC-L", "RLIC-R", "RLIC-L", "ACR-R",   "ACR-L",
    "SCR-R",  "SCR-L",  "PCR-R",  "PCR-L",  "PTR-R",  "PTR-L",  "SS-R",    "SS-L",
    "EC-R",   "EC-L",   "CGC-R",  "CGC-L",  "CGH-R",  "CGH-L",  "FX/ST-R", "FX/ST-L",
    "SLF-R",  "SLF-L",  "SFO-R",  "SFO-L",  "IFO-R",  "IFO-L",  "UNC-R",   "UNC-L",
};

// The options given after the output folder, and the result they must lead to. The two are matched
// by hand: a case without options pins the program's defaults.
struct SampleCase {
    const char* name;
    std::vector<std::string> options;
    int nx, ny, nz;
    int subjects;
    std::size_t skeleton_voxels;
    int lut_entries;
};

// The three fixed names come first, so subject s, counted from 1, stands at index 2 + s.
std::vector<std::string> file_names(int subjects) {
    std::vector<std::string> names = {"atlas.nii.gz", "look_up_table.txt", "skeleton.nii.gz"};
    for (int s = 1; s <= subjects; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "subject%02d_FA.nii.gz", s);
        names.push_back(name);
    }
    return names;
}

// Returns null, with a failure already recorded, when the file cannot be read, so callers assert
// the pointer before they use the voxels. Of the case only the grid is used.
ImagePtr read_image(const std::string& path, const SampleCase& c, int datatype) {
    ImagePtr image(nifti_image_read(path.c_str(), 1));
    if (!image) {
        ADD_FAILURE() << "nifticlib cannot read " << path;
        return image;
    }
    EXPECT_EQ(image->nifti_type, NIFTI_FTYPE_NIFTI1_1) << path;
    EXPECT_EQ(image->datatype, datatype) << path;
    EXPECT_EQ(image->ndim, 3) << path;
    EXPECT_EQ(image->nx, c.nx) << path;
    EXPECT_EQ(image->ny, c.ny) << path;
    EXPECT_EQ(image->nz, c.nz) << path;
    // A slope of 0 means no scaling in NIfTI, so the stored voxels are the values themselves.
    EXPECT_EQ(image->scl_slope, 0.0f) << path;
    // These are the two bytes that open a gzip file. Reading alone would not notice a plain file
    // under this name, since zlib passes uncompressed data through.
    EXPECT_EQ(read_file(path).compare(0, 2, "\x1f\x8b"), 0) << path << " is not gzip";
    return image;
}

void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }

class SampleDataTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleDataTest, IsTheSameOnEveryRunAndGivesEveryTractSkeletonVoxels) {
    const SampleCase& c = GetParam();
    const TempFolder temp("sample");
    const std::vector<std::string> dirs = {temp.path() + "/first", temp.path() + "/second"};
    // Each run gets its own folder, which does not exist yet, so the program has to create it as
    // well.
    for (int run = 0; run < 2; ++run) {
        std::vector<std::string> args = {dirs[run]};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult result = run_program(MAKE_SAMPLE_DATA, args);
        // Stops the test at a failed run, as the checks below would only report missing files.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    const std::vector<std::string> names = file_names(c.subjects);
    const std::set<std::string> name_set(names.begin(), names.end());
    // Comparing whole sets catches an extra file as well as a missing one.
    ASSERT_EQ(folder_entries(dirs[0]), name_set);
    ASSERT_EQ(folder_entries(dirs[1]), name_set);
    // Equality is tested inside EXPECT_TRUE so that a failure prints the file's name and not its
    // compressed bytes.
    for (const std::string& name : names)
        EXPECT_TRUE(read_file(dirs[0] + "/" + name) == read_file(dirs[1] + "/" + name))
            << name << " differs between two runs";

    const std::string dir = dirs[0];
    const std::vector<std::string> lines = split_lines(read_file(dir + "/look_up_table.txt"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lut_entries));
    for (int i = 0; i < c.lut_entries; ++i) {
        char label[16];
        std::snprintf(label, sizeof label, "R%04d", i + 1);
        const std::string start =
            std::to_string(i % 48 + 1) + "\t" + (i < 48 ? tract_names[i] : label) + "\t";
        EXPECT_EQ(lines[i].compare(0, start.size(), start), 0) << lines[i];
        // Something has to follow the second tab, or the line would have no description.
        EXPECT_GT(lines[i].size(), start.size()) << "no description: " << lines[i];
    }

    const ImagePtr atlas = read_image(dir + "/atlas.nii.gz", c, DT_INT16);
    const ImagePtr skeleton = read_image(dir + "/skeleton.nii.gz", c, DT_FLOAT32);
    ASSERT_TRUE(atlas && skeleton);
    const auto* labels = static_cast<const short*>(atlas->data);
    const auto* mean_fa = static_cast<const float*>(skeleton->data);
    // Label 0 marks voxels outside every tract, so there are 49 counters for the values 0 to 48.
    std::vector<std::size_t> per_tract(49, 0);
    std::size_t on_skeleton = 0;
    for (std::size_t i = 0; i < atlas->nvox; ++i) {
        // These asserts come before the label is used as an index into per_tract.
        ASSERT_GE(labels[i], 0);
        ASSERT_LE(labels[i], 48);
        // The skeleton is every voxel whose mean FA is not exactly 0. The range check below then
        // keeps faint or negative values from counting as skeleton.
        if (mean_fa[i] == 0.0f) continue;
        ASSERT_GE(mean_fa[i], 0.2f) << "voxel " << i;
        ASSERT_LE(mean_fa[i], 0.7f) << "voxel " << i;
        ++on_skeleton;
        ++per_tract[labels[i]];
    }
    EXPECT_EQ(on_skeleton, c.skeleton_voxels);
    // Slot 0 is left out, since skeleton voxels without a tract are allowed.
    for (int v = 1; v <= 48; ++v) EXPECT_GT(per_tract[v], 0u) << tract_names[v - 1];

    std::vector<std::string> subject_bytes;
    for (int s = 1; s <= c.subjects; ++s) {
        const std::string path = dir + "/" + file_names(c.subjects)[2 + s];
        const ImagePtr subject = read_image(path, c, DT_FLOAT32);
        ASSERT_TRUE(subject);
        const auto* fa = static_cast<const float*>(subject->data);
        // A subject must have a few skeleton voxels with no FA, but must keep more than nine
        // tenths of them positive. With 900 skeleton voxels that means at least 811 positive and
        // between 1 and 89 zero.
        std::size_t positive = 0, zero = 0;
        for (std::size_t i = 0; i < subject->nvox; ++i) {
            if (mean_fa[i] == 0.0f) continue;
            ASSERT_GE(fa[i], 0.0f);
            ASSERT_LE(fa[i], 1.0f);
            ++(fa[i] > 0.0f ? positive : zero);
        }
        EXPECT_GT(zero, 0u) << path;
        EXPECT_GT(positive, on_skeleton * 9 / 10) << path;
        subject_bytes.push_back(read_file(path));
    }
    // Each later subject is compared with the first, so a program that wrote one image under every
    // name would fail.
    for (std::size_t s = 1; s < subject_bytes.size(); ++s)
        EXPECT_FALSE(subject_bytes[s] == subject_bytes[0]) << "subject " << s + 1;
}

// The default skeleton is a twentieth of the grid, rounded down: 48 * 56 * 44 / 20 = 118272 / 20 =
// 5913. The chosen case asks for 100 look-up entries so that labels beyond the 48 tracts are
// checked too.
INSTANTIATE_TEST_SUITE_P(
    Options, SampleDataTest,
    ::testing::Values(SampleCase{"Defaults", {}, 48, 56, 44, 3, 48 * 56 * 44 / 20, 48},
                      SampleCase{"Chosen",
                                 {"--subjects", "2", "--size", "30", "34", "28",
                                  "--skeleton-voxels", "900", "--lut-entries", "100"},
                                 30,
                                 34,
                                 28,
                                 2,
                                 900,
                                 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that already has the atlas's name makes opening the file fail, even for a user whom
// file permissions do not stop. The whole of standard error is compared, so a second line would
// fail the test.
TEST(SampleDataErrorsTest, OneLineNamingTheImageThatCouldNotBeWritten) {
    const TempFolder temp("sample_error");
    const std::string dir = temp.path();
    std::filesystem::create_directory(dir + "/atlas.nii.gz");
    const ProgramResult result = run_program(MAKE_SAMPLE_DATA, {dir});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "cannot write sample image '" + dir + "/atlas.nii.gz': Is a directory\n");
    EXPECT_EQ(result.out, "");
}

// Each row breaks one rule: no output folder, no subjects, a size of two numbers, fewer skeleton
// voxels than the 48 tracts, a number with trailing text, an unknown option, a grid of only 27
// voxels, and an outlier beyond the last subject. All must end in status 1 with the usage text.
TEST(SampleDataErrorsTest, RejectsWhatItCannotMake) {
    const TempFolder temp("sample_usage");
    const std::string dir = temp.path() + "/data";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {dir, "--subjects", "0"},
             {dir, "--size", "48", "56"},
             {dir, "--skeleton-voxels", "47"},
             {dir, "--lut-entries", "12x"},
             {dir, "--colour"},
             {dir, "--size", "3", "3", "3"},
             {dir, "--subjects", "2", "--outlier-subject", "3"},
         }) {
        const ProgramResult result = run_program(MAKE_SAMPLE_DATA, args);
        std::string joined;
        for (const std::string& arg : args) joined += " " + arg;
        EXPECT_EQ(result.status, 1) << joined;
        EXPECT_NE(result.err.find("usage: make_sample_data OUTDIR"), std::string::npos) << joined;
        EXPECT_FALSE(std::filesystem::exists(dir + "/skeleton.nii.gz")) << joined;
    }
}

// The help goes to standard output, explains every option of the usage line, and makes nothing.
TEST(SampleDataHelp, ExplainsEveryOptionOfTheUsageAndWritesNoFile) {
    const TempFolder temp("sample_help");
    const std::string dir = temp.path() + "/data";
    // The other arguments would make a valid data set by themselves, so this shows that --help
    // wins over them.
    const ProgramResult result = run_program(MAKE_SAMPLE_DATA, {dir, "--subjects", "2", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir));
    const std::vector<std::string> lines = split_lines(result.out);
    ASSERT_GT(lines.size(), 10u) << result.out;
    ASSERT_EQ(lines[0].rfind("usage: make_sample_data OUTDIR ", 0), 0u) << result.out;
    std::set<std::string> options;
    // Collects the option names from the usage line, each running from its dashes to the next
    // space or closing bracket, so "[--size X" gives "--size". The search goes on 2 characters
    // later, past the dashes just found.
    for (std::size_t at = lines[0].find("--"); at != std::string::npos;
         at = lines[0].find("--", at + 2)) {
        options.insert(lines[0].substr(at, lines[0].find_first_of(" ]", at) - at));
    }
    // The count guards the parsing: a usage line that lost its options would otherwise leave
    // little to compare.
    EXPECT_EQ(options.size(), 7u) << lines[0];
    std::set<std::string> explained;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // An explanation starts with exactly two spaces and the option. In "  --size X" the next
        // space is at 8, so 8 - 2 = 6 characters are taken, "--size".
        if (lines[i].rfind("  --", 0) == 0) {
            explained.insert(lines[i].substr(2, lines[i].find(' ', 2) - 2));
        }
    }
    // The help must explain --help too, whether or not the usage line names it.
    options.insert("--help");
    EXPECT_EQ(explained, options) << result.out;
}

}  // namespace

TEST(SampleDataBenchmarkForm, SkeletonisedSubjectsAndAFloatAtlasOfTheSameLabels) {
    const TempFolder temp("sample");
    const std::string plain = temp.path() + "/plain";
    const std::string bench = temp.path() + "/bench";
    const std::vector<std::string> size = {"--subjects", "1", "--size", "30", "34", "28"};
    std::vector<std::string> args = {plain};
    args.insert(args.end(), size.begin(), size.end());
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, args).status, 0);
    // Only the folder changes and two options are added, so any difference between the data sets
    // comes from those options.
    args[0] = bench;
    args.push_back("--skeletonised");
    args.push_back("--float-atlas");
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, args).status, 0);

    // Serves read_image alone, which looks at the grid, so the skeleton count of 0 is never
    // compared.
    const SampleCase c{"Bench", {}, 30, 34, 28, 1, 0, 48};
    const ImagePtr int_atlas = read_image(plain + "/atlas.nii.gz", c, DT_INT16);
    const ImagePtr float_atlas = read_image(bench + "/atlas.nii.gz", c, DT_FLOAT32);
    const ImagePtr skeleton = read_image(bench + "/skeleton.nii.gz", c, DT_FLOAT32);
    const ImagePtr plain_subject = read_image(plain + "/subject01_FA.nii.gz", c, DT_FLOAT32);
    const ImagePtr subject = read_image(bench + "/subject01_FA.nii.gz", c, DT_FLOAT32);
    ASSERT_TRUE(int_atlas && float_atlas && skeleton && plain_subject && subject);
    std::size_t off_skeleton_plain = 0;
    for (std::size_t i = 0; i < subject->nvox; ++i) {
        EXPECT_EQ(static_cast<const float*>(float_atlas->data)[i],
                  static_cast<float>(static_cast<const short*>(int_atlas->data)[i]));
        // Voxels on the skeleton are skipped. Elsewhere the skeletonised subject must be exactly
        // 0, while the plain one is counted where it has FA.
        if (static_cast<const float*>(skeleton->data)[i] > 0.0f) continue;
        EXPECT_EQ(static_cast<const float*>(subject->data)[i], 0.0f) << "voxel " << i;
        off_skeleton_plain += static_cast<const float*>(plain_subject->data)[i] > 0.0f;
    }
    // Without such voxels in the plain form, the zeros found above would not show that
    // --skeletonised did anything.
    EXPECT_GT(off_skeleton_plain, 0u) << "the plain form has FA off the skeleton";
}

// Cohort quality control is checked against this subject, so it must differ from its ordinary
// self by the stated fraction only and leave every other file as it was.
TEST(SampleDataOutlier, OneSubjectAtSixTenthsOfItsFaTheRestUnchanged) {
    const TempFolder temp("sample");
    const std::string plain = temp.path() + "/plain";
    const std::string outlier = temp.path() + "/outlier";
    const std::vector<std::string> size = {"--subjects", "3", "--size", "30", "34", "28"};
    std::vector<std::string> args = {plain};
    args.insert(args.end(), size.begin(), size.end());
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, args).status, 0);
    args[0] = outlier;
    args.push_back("--outlier-subject");
    args.push_back("2");
    const ProgramResult result = run_program(MAKE_SAMPLE_DATA, args);
    ASSERT_EQ(result.status, 0) << result.err;

    // The skeleton is among the files that must match byte for byte, so the outlier may not shift
    // the mean FA.
    for (const std::string& name : file_names(3)) {
        if (name == "subject02_FA.nii.gz") continue;
        EXPECT_TRUE(read_file(plain + "/" + name) == read_file(outlier + "/" + name)) << name;
    }
    const SampleCase c{"Outlier", {}, 30, 34, 28, 3, 0, 48};
    const ImagePtr before = read_image(plain + "/subject02_FA.nii.gz", c, DT_FLOAT32);
    const ImagePtr after = read_image(outlier + "/subject02_FA.nii.gz", c, DT_FLOAT32);
    ASSERT_TRUE(before && after);
    const auto* was = static_cast<const float*>(before->data);
    const auto* is = static_cast<const float*>(after->data);
    std::size_t lowered = 0;
    for (std::size_t i = 0; i < after->nvox; ++i) {
        // The comparison is exact in single precision, so the program's result must round as
        // was[i] * 0.6f does. A voxel of 0 stays 0 and is not counted as lowered.
        ASSERT_EQ(is[i], was[i] * 0.6f) << "voxel " << i;
        lowered += is[i] < was[i];
    }
    // The grid has 30 * 34 * 28 = 28560 voxels, so more than 571 must have dropped. An image full
    // of zeros would pass the loop above but not this.
    EXPECT_GT(lowered, after->nvox / 50);
}
