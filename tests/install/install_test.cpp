// The installed tree: `cmake --install` of this build into a temporary prefix, and the
// programs run from there against the same programs run from the build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Given to the programs that read images; tractmerge_exe runs without it.
const std::map<std::string, std::string> fsl_env = {{"FSLOUTPUTTYPE", "NIFTI_GZ"}};

// Returns the prefix so that a caller can build paths from the call itself. A failed install
// throws with both output streams in the message, which ends the test there instead of letting it
// go on to compare files that were never installed.
std::string install_into(const std::string& prefix) {
    const ProgramResult installed =
        run_program(CMAKE_COMMAND_PATH, {"--install", BUILD_FOLDER, "--prefix", prefix});
    if (installed.status != 0) {
        throw std::runtime_error("cmake --install failed:\n" + installed.out + installed.err);
    }
    return prefix;
}

// Unpacks a whole file into memory, 8192 bytes at a time. gzread returns 0 at the end of the data
// and a negative number on an error, so the last value of `got` tells the two apart.
std::string gunzip_file(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    std::string text;
    char buffer[8192];
    int got = 0;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    // The outcome is kept before closing so that the handle is released on the failing path as
    // well.
    const bool clean = got == 0;
    gzclose(file);
    if (!clean) throw std::runtime_error("cannot read " + path + " as gzip");
    return text;
}

// Paths are relative to `root`, so trees in different places can be compared. Directories are left
// out, which means an empty one goes unnoticed.
std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// The workflow's files as installed: without Python's caches, Snakemake's run folder and git's
// ignore list.
bool is_workflow_file(const std::string& relative) {
    // Each path component is tested, so a cache folder is caught at any depth:
    // "a/__pycache__/b.txt" is dropped because of its middle part.
    for (const auto& part : fs::path(relative)) {
        if (part == "__pycache__" || part == ".snakemake") return false;
    }
    return fs::path(relative).extension() != ".pyc" &&
           fs::path(relative).filename() != ".gitignore";
}

// Follows symbolic links and asks for the execute bit of both the owner and others: mode 0755
// passes, 0700 does not.
bool is_executable_file(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) &&
           (info.st_mode & S_IXOTH);
}

// Each name listed here must have both a program in bin and a manual page. The cohort program
// counts only in builds that define its path.
std::vector<std::string> programs() {
    std::vector<std::string> names = {"skelvane_exe", "tractmerge_exe", "make_sample_data"};
#ifdef SKELVANE_COHORT_EXE
    names.push_back("skelvane_cohort_exe");
#endif
    return names;
}

TEST(InstallTree, HoldsTheProgramsTheirManPagesAndTheSampleLookUpTable) {
    const TempFolder temp("install-tree");
    const std::string prefix = install_into(temp.path() + "/prefix");

    // The expected set is complete, and the comparison below is for equality, so an extra
    // installed file fails the test just as a missing one does. A new installed file has to be
    // added here.
    std::set<std::string> expected = {
        "share/skelvane/look_up_table.txt",
        "share/doc/skelvane/README.md",
        "share/doc/skelvane/copyright",
        "share/doc/skelvane/changelog.gz",
    };
    for (const std::string& program : programs()) {
        expected.insert("bin/" + program);
        expected.insert("share/man/man1/" + program + ".1.gz");
    }
    const fs::path workflow = fs::path(SOURCE_FOLDER) / "workflow";
    // Without a workflow folder in the source tree, no workflow files are expected under the
    // prefix either.
    if (fs::is_directory(workflow)) {
        for (const std::string& file : files_under(workflow.string())) {
            if (is_workflow_file(file)) expected.insert("share/skelvane/workflow/" + file);
        }
    }
    EXPECT_EQ(files_under(prefix), expected);

    for (const std::string& program : programs()) {
        EXPECT_TRUE(is_executable_file(prefix + "/bin/" + program)) << program;
        // Pages are compared after unpacking, so the test doesn't depend on how they were
        // compressed.
        EXPECT_EQ(gunzip_file(prefix + "/share/man/man1/" + program + ".1.gz"),
                  read_file(std::string(SOURCE_FOLDER) + "/man/" + program + ".1"))
            << program;
    }

    EXPECT_EQ(read_file(prefix + "/share/doc/skelvane/copyright"),
              read_file(std::string(SOURCE_FOLDER) + "/packaging/copyright"));
    EXPECT_EQ(gunzip_file(prefix + "/share/doc/skelvane/changelog.gz"),
              read_file(std::string(SOURCE_FOLDER) + "/packaging/changelog"));

    // The installed look-up table is the sample dataset's, as make_sample_data writes it.
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, {temp.path() + "/sample"}).status, 0);
    const std::string sample_table = read_file(temp.path() + "/sample/look_up_table.txt");
    EXPECT_EQ(split_lines(sample_table).size(), 48u);
    EXPECT_EQ(read_file(prefix + "/share/skelvane/look_up_table.txt"), sample_table);
}

TEST(InstallTree, ProgramsRunFromThePrefixWithTheirUsage) {
    const TempFolder temp("install-usage");
    const std::string bin = install_into(temp.path() + "/prefix") + "/bin/";

    // Each pair holds the build tree's program and its installed copy. Both run without arguments,
    // and the installed one must exit with 1, print nothing on standard output and give the same
    // usage text on standard error.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {SKELVANE_EXE, bin + "skelvane_exe"}, {TRACTMERGE_EXE, bin + "tractmerge_exe"}};
    for (const auto& [built, installed] : pairs) {
        const ProgramResult expected = run_program(built, {});
        const ProgramResult got = run_program(installed, {});
        EXPECT_EQ(got.status, 1) << installed;
        EXPECT_EQ(got.out, "") << installed;
        EXPECT_EQ(got.err, expected.err) << installed;
    }
    EXPECT_EQ(split_lines(run_program(bin + "skelvane_exe", {}).err).size(), 5u);
    EXPECT_EQ(run_program(bin + "tractmerge_exe", {}).err,
              "program_exe inSubjectROIfile.csv outSubjectROIfile.csv \n");

    const ProgramResult sample_help = run_program(bin + "make_sample_data", {"--help"});
    EXPECT_EQ(sample_help.status, 0);
    EXPECT_EQ(sample_help.out, run_program(MAKE_SAMPLE_DATA, {"--help"}).out);
    // rfind with position 0 can match only at the very start, so this is a prefix test: it gives 0
    // on a match and npos otherwise.
    EXPECT_EQ(sample_help.out.rfind("usage: make_sample_data OUTDIR", 0), 0u) << sample_help.out;

#ifdef SKELVANE_COHORT_EXE
    const ProgramResult help = run_program(bin + "skelvane_cohort_exe", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, run_program(SKELVANE_COHORT_EXE, {"--help"}).out);
    EXPECT_NE(help.out.find("--lut"), std::string::npos) << help.out;
    // An unknown option ends with status 2, unlike the 1 that the two programs above return when
    // run without arguments.
    EXPECT_EQ(run_program(bin + "skelvane_cohort_exe", {"--no-such-option"}).status, 2);
#endif
}

// Runs the sample's three subjects through the given skelvane_exe and tractmerge_exe inside
// `dir`, with paths relative to it, so that runs in two folders print the same lines.
std::vector<ProgramResult> run_sample(const std::string& skelvane, const std::string& tractmerge,
                                      const std::string& dir) {
    // Two results per subject, skelvane_exe first: six in all, with subject02 at indexes 2 and 3.
    // The order matters because tractmerge_exe reads the table the first program has just written.
    // Statuses are left for the caller to check.
    std::vector<ProgramResult> results;
    for (const std::string subject : {"subject01", "subject02", "subject03"}) {
        // The output argument has no extension: "subject01_ROIout" becomes subject01_ROIout.csv,
        // the name the next step opens.
        results.push_back(run_program(skelvane,
                                      {"look_up_table.txt", "skeleton.nii.gz", "atlas.nii.gz",
                                       subject + "_ROIout", subject + "_FA.nii.gz"},
                                      fsl_env, dir));
        results.push_back(
            run_program(tractmerge, {subject + "_ROIout.csv", subject + "_combined.csv"}, {}, dir));
    }
    return results;
}

// Each set of programs works in its own copy of the sample, so neither can overwrite or pick up
// the other's tables. The comparison relies on make_sample_data writing the same data both times.
TEST(InstallTree, InstalledProgramsWriteTheBuildTreesTables) {
    const TempFolder temp("install-run");
    const std::string bin = install_into(temp.path() + "/prefix") + "/bin/";
    const std::string built_dir = temp.path() + "/built";
    const std::string installed_dir = temp.path() + "/installed";
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, {built_dir}).status, 0);
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, {installed_dir}).status, 0);

    const std::vector<ProgramResult> expected = run_sample(SKELVANE_EXE, TRACTMERGE_EXE, built_dir);
    const std::vector<ProgramResult> got =
        run_sample(bin + "skelvane_exe", bin + "tractmerge_exe", installed_dir);
    ASSERT_EQ(got.size(), expected.size());
    // Comparing with the build tree's output alone would accept two runs that fail alike, so the
    // status is also held to 0.
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].status, 0) << got[k].err;
        EXPECT_EQ(got[k].out, expected[k].out);
        EXPECT_EQ(got[k].err, expected[k].err);
    }
    for (const std::string subject : {"subject01", "subject02", "subject03"}) {
        const std::string roi = read_file(installed_dir + "/" + subject + "_ROIout.csv");
        const std::string combined = read_file(installed_dir + "/" + subject + "_combined.csv");
        EXPECT_EQ(roi, read_file(built_dir + "/" + subject + "_ROIout.csv")) << subject;
        EXPECT_EQ(combined, read_file(built_dir + "/" + subject + "_combined.csv")) << subject;
        // The header, the whole skeleton and 48 regions; 8 of them removed, 24 tracts added.
        EXPECT_EQ(split_lines(roi).size(), 50u) << subject;
        // 1 + 49 - 8 + 24 = 66 lines.
        EXPECT_EQ(split_lines(combined).size(), 1u + 49u - 8u + 24u) << subject;
        EXPECT_EQ(roi.rfind("Tract,Average,nVoxels\nAverageFA,", 0), 0u) << subject;
    }

#ifdef SKELVANE_COHORT_EXE
    // A single command does both steps for the three subjects, with two jobs. Its tables must
    // equal those the build tree's separate programs wrote, so neither the combined run nor the
    // parallel jobs may change a byte.
    const ProgramResult cohort =
        run_program(bin + "skelvane_cohort_exe",
                    {"--lut", "look_up_table.txt", "--skeleton", "skeleton.nii.gz", "--atlas",
                     "atlas.nii.gz", "--out", "cohort", "--jobs", "2", "subject01_FA.nii.gz",
                     "subject02_FA.nii.gz", "subject03_FA.nii.gz"},
                    fsl_env, installed_dir);
    ASSERT_EQ(cohort.status, 0) << cohort.err;
    for (const std::string subject : {"subject01", "subject02", "subject03"}) {
        // Output names come from the image name without .nii.gz, so they keep the _FA that the
        // separate runs' names lack: cohort/subject01_FA_ROIout.csv is compared with
        // subject01_ROIout.csv.
        const std::string out = installed_dir + "/cohort/" + subject + "_FA";
        EXPECT_EQ(read_file(out + "_ROIout.csv"),
                  read_file(built_dir + "/" + subject + "_ROIout.csv"))
            << subject;
        EXPECT_EQ(read_file(out + "_combined.csv"),
                  read_file(built_dir + "/" + subject + "_combined.csv"))
            << subject;
    }
    EXPECT_EQ(split_lines(read_file(installed_dir + "/cohort/group_average.csv")).size(), 4u);
#endif
}

}  // namespace
