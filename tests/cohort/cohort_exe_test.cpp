// Runs the real skelvane_cohort_exe on a small sample cohort and compares what it writes with
// what the real skelvane_exe and tractmerge_exe write for each subject.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "crafted_image.h"
#include "image_writer.h"
#include "memory_limits.h"
#include "provenance_json.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "sha256sum.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The build defines the path as a macro. The provenance test expects this same text as the first
// word of the recorded command line.
const std::string cohort_exe = COHORT_EXE;

// GoogleTest makes a new fixture object for each test, so every test writes into an output folder
// of its own, while the sample subjects and their reference tables come from the suite's cohort().
class CohortExe : public SampleCohortSuite {
  protected:
    // The options that every run needs, without --jobs and without subjects, which the caller
    // appends. The output folder is a parameter because many tests write to a subfolder of out_:
    // their own lists and images then stay out of the folder they inspect, and they can check
    // whether the program made it at all.
    std::vector<std::string> shared_options(const std::string& out) const {
        return {"--lut",   cohort().lut,   "--skeleton", cohort().skeleton,
                "--atlas", cohort().atlas, "--out",      out};
    }

    // Writes straight into out_, with `extra` after the shared options. The environment is a
    // parameter for the tests that change one variable; the others run with the same settings.
    ProgramResult run_cohort(const std::vector<std::string>& extra,
                             const std::map<std::string, std::string>& env = nifti_env) const {
        std::vector<std::string> args = shared_options(out_);
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(cohort_exe, args, env);
    }

    // Compares whole files byte by byte, so a change in number format or line ends fails as a
    // wrong average does. The ASSERT leaves only this helper when a table is missing: the calling
    // test goes on with its other subjects, and the path in the message tells which one failed.
    void expect_same_tables_as_single_programs(const SampleSubject& subject) const {
        for (const char* kind : {"ROIout", "combined"}) {
            const std::string written = out_ + "/" + subject.id + "_" + kind + ".csv";
            ASSERT_TRUE(fs::exists(written)) << written;
            EXPECT_EQ(read_file(written), read_file(cohort().reference(subject.id, kind)))
                << written;
        }
    }

    // Must stay declared before out_: members are initialised in the order of their declaration,
    // and out_ takes its path from this folder.
    const TempFolder temp_{"cohort-out"};
    const std::string out_ = temp_.path();
};

// Keeps the order of the subjects, which the group tables must follow. Tests pass the same vector
// here and to expect_group_tables, so the rows are checked against the order on the command line.
std::vector<std::string> paths_of(const std::vector<SampleSubject>& subjects) {
    std::vector<std::string> paths;
    for (const SampleSubject& subject : subjects) paths.push_back(subject.path);
    return paths;
}

// Label to [average text, voxel count text], as tractmerge_exe wrote them.
std::map<std::string, std::vector<std::string>> table_cells(const std::string& path) {
    std::map<std::string, std::vector<std::string>> rows;
    const std::vector<std::string> lines = split_lines(read_file(path));
    // Starts at 1 to pass over the header line. A label that comes twice keeps its last row,
    // because the assignment replaces the earlier one. A row of fewer than three fields makes at()
    // throw, which fails the test instead of comparing cells that are not there.
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> fields = cells(lines[k]);
        rows[fields.at(0)] = {fields.at(1), fields.at(2)};
    }
    return rows;
}

// Checks both group tables against the reference combined tables of `subjects`, in order.
void expect_group_tables(
    const std::string& out, const std::vector<SampleSubject>& subjects,
    const std::function<std::string(const std::string&, const std::string&)>& reference) {
    // The set gives the expected columns: the union of all subjects' labels, each once and in byte
    // order. Tables with the labels GCC, BCC and GCC, ML-R would give the header subjectID, BCC,
    // GCC, ML-R.
    std::set<std::string> labels;
    std::vector<std::map<std::string, std::vector<std::string>>> tables;
    for (const SampleSubject& subject : subjects) {
        tables.push_back(table_cells(reference(subject.id, "combined")));
        for (const auto& row : tables.back()) labels.insert(row.first);
    }
    std::vector<std::string> header{"subjectID"};
    header.insert(header.end(), labels.begin(), labels.end());

    const char* const names[] = {"group_average.csv", "group_nvoxels.csv"};
    // The position of a file name is also the position of its cell in what table_cells returns: 0
    // takes the average from the pair and 1 the voxel count. The two lists must keep the same
    // order.
    for (std::size_t column = 0; column < 2; ++column) {
        const std::string path = out + "/" + names[column];
        const std::string text = read_file(path);
        // An assertion that leaves the function, since back() on an empty string below would be
        // undefined.
        ASSERT_FALSE(text.empty()) << path;
        EXPECT_EQ(text.back(), '\n') << path;
        const std::vector<std::string> lines = split_lines(text);
        // One header line and one line per subject, so four subjects make five lines. With the
        // number settled here, lines[row + 1] stays in range in the loop below.
        ASSERT_EQ(lines.size(), subjects.size() + 1) << path;
        EXPECT_EQ(cells(lines[0]), header) << path;
        for (std::size_t row = 0; row < subjects.size(); ++row) {
            const std::vector<std::string> got = cells(lines[row + 1]);
            // Checked before the cells are compared, because the loop indexes `got` up to the
            // width of the header.
            ASSERT_EQ(got.size(), header.size()) << path << " row " << row;
            EXPECT_EQ(got[0], subjects[row].id) << path;
            for (std::size_t k = 1; k < header.size(); ++k) {
                const auto cell = tables[row].find(header[k]);
                // The columns are the union of all tables, so a subject may lack a label that
                // another one has. That case is told apart first, as end() must not be
                // dereferenced.
                const std::string expected = cell == tables[row].end() ? "" : cell->second[column];
                EXPECT_EQ(got[k], expected) << path << " " << subjects[row].id << " " << header[k];
            }
        }
    }
}

// The parameter is the value of --jobs. The expected files and bytes are the same for each value,
// so the test shows that the number of threads changes nothing in the results.
class CohortJobsTest : public CohortExe, public ::testing::WithParamInterface<int> {};

TEST_P(CohortJobsTest, WritesTheSingleProgramsBytesAndTheGroupTables) {
    // The lambda is called on the spot, so that the arguments can be built in steps within one
    // expression: first the option, then all the sample subjects in their order.
    const ProgramResult result = run_cohort([&] {
        std::vector<std::string> args{"--jobs", std::to_string(GetParam())};
        const std::vector<std::string> paths = paths_of(cohort().subjects);
        args.insert(args.end(), paths.begin(), paths.end());
        return args;
    }());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(lines_starting_with(result.err, "subject '").empty()) << result.err;
    const std::vector<std::string> err = split_lines(result.err);
    // Guards back() on the next line, and the larger minimum further down guards the third line
    // from the end. Only the tail of standard error is looked at, because the number of progress
    // lines before it is not what this test is about.
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err.back(), "6 subjects succeeded, 0 failed");
    // The sample images hold no geometry, so the atlas and the six subjects go uncompared.
    ASSERT_GE(err.size(), 3u);
    // Seven is the atlas plus six subjects; the skeleton is what they are compared with and does
    // not count.
    EXPECT_EQ(err[err.size() - 2], uncompared_line(7));
    // Only the first 14 characters are compared, which is the length of "6/6 subjects, " with its
    // closing blank. What follows on the progress line is left open.
    EXPECT_EQ(err[err.size() - 3].substr(0, 14), "6/6 subjects, ") << result.err;

    // The four files of the whole run; the loop adds two for each of the six subjects, 16 in all.
    // The folder is compared as a whole set below, so a file left behind under another name fails
    // the test as surely as a missing table.
    std::set<std::string> expected_files{"group_average.csv", "group_nvoxels.csv",
                                         "provenance.json", "tracts.csv"};
    for (const SampleSubject& subject : cohort().subjects) {
        expect_same_tables_as_single_programs(subject);
        expected_files.insert(subject.id + "_ROIout.csv");
        expected_files.insert(subject.id + "_combined.csv");
    }
    EXPECT_EQ(folder_entries(out_), expected_files);
    expect_group_tables(out_, cohort().subjects,
                        [&](const std::string& id, const std::string& kind) {
                            return cohort().reference(id, kind);
                        });
}

// One thread, two counts below the six subjects, and 16, which is more threads than there are
// subjects to share out.
INSTANTIATE_TEST_SUITE_P(Jobs, CohortJobsTest, ::testing::Values(1, 2, 3, 16));

TEST_F(CohortExe, GroupRowsFollowTheOrderGivenNotTheIds) {
    const std::vector<SampleSubject>& all = cohort().subjects;
    // The positions 5, 2, 0, 4 neither rise nor fall, so rows sorted either way by the cohort's
    // own order would not match.
    const std::vector<SampleSubject> order{all[5], all[2], all[0], all[4]};
    const ProgramResult result = run_cohort(paths_of(order));
    ASSERT_EQ(result.status, 0) << result.err;
    expect_group_tables(out_, order, [&](const std::string& id, const std::string& kind) {
        return cohort().reference(id, kind);
    });
}

// One way for a subject to fail. `make` is a function because the folder and the sample cohort are
// at hand only while the test runs, not when the list of cases is built. `id` must be the name
// that the program derives from the path `make` returns, as both the error line and the table
// names are checked with it.
struct BadSubjectCase {
    const char* name;
    const char* id;
    // Writes the bad subject into `dir` and returns its path.
    std::function<std::string(const std::string& dir, const Cohort& cohort)> make;
    const char* reason_part;  // a piece of the reason that must be shown
};

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of the
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadSubjectCase& c, std::ostream* os) { *os << c.name; }

class BadSubjectTest : public CohortExe, public ::testing::WithParamInterface<BadSubjectCase> {};

TEST_P(BadSubjectTest, IsNamedLeftOutAndTouchesNoOtherSubject) {
    const BadSubjectCase& c = GetParam();
    const TempFolder temp("cohort-bad");
    const std::string bad_dir = temp.path();
    const std::string bad_path = c.make(bad_dir, cohort());
    // A table from an earlier run stays as it was, as skelvane_exe leaves it after a failed load.
    const std::string stale = out_ + "/" + c.id + "_ROIout.csv";
    // Written before the run under the very name that the failing subject's table would get, so
    // that a run which empties or replaces the file before it has read the image is noticed.
    write_file(stale, "an earlier table\n");

    const std::vector<SampleSubject>& all = cohort().subjects;
    const std::vector<SampleSubject> good{all[0], all[1], all[4], all[5]};
    std::vector<std::string> paths = paths_of(good);
    // Puts the bad subject third of five, with good ones on both sides. This must come before the
    // option is inserted at the front: afterwards, begin() + 2 would be the place of the first
    // subject.
    paths.insert(paths.begin() + 2, bad_path);
    paths.insert(paths.begin(), {"--jobs", "3"});
    const ProgramResult result = run_cohort(paths);

    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> named = lines_starting_with(result.err, "subject '");
    // Exactly one line for the failure: two would mean that a library's message slipped through as
    // a line of its own. The assertion also guards named[0] below.
    ASSERT_EQ(named.size(), 1u) << result.err;
    const std::string head = std::string("subject '") + c.id + "': ";
    EXPECT_EQ(named[0].substr(0, head.size()), head) << named[0];
    EXPECT_NE(named[0].find(c.reason_part), std::string::npos) << named[0];
    EXPECT_EQ(split_lines(result.err).back(), "4 subjects succeeded, 1 failed");

    EXPECT_EQ(read_file(stale), "an earlier table\n");
    // No earlier combined table was put there, so a file of this name could only come from this
    // run.
    EXPECT_FALSE(fs::exists(out_ + "/" + c.id + "_combined.csv"));
    for (const SampleSubject& subject : good) expect_same_tables_as_single_programs(subject);
    // The group tables must hold four rows, in the order of `good`: the failed subject leaves
    // neither a row nor a gap between its neighbours.
    expect_group_tables(out_, good, [&](const std::string& id, const std::string& kind) {
        return cohort().reference(id, kind);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadSubjectTest,
    ::testing::Values(BadSubjectCase{"Missing", "ghost_FA",
                                     [](const std::string& dir, const Cohort&) {
                                         // Returns a path without writing anything there, so
                                         // opening it fails.
                                         return dir + "/ghost_FA.nii.gz";
                                     },
                                     "ghost_FA.nii.gz': No such file or directory"},
                      BadSubjectCase{"OtherExtents", "small_FA",
                                     [](const std::string& dir, const Cohort&) {
                                         // A sound image of 1000 voxels, where the sample grid of
                                         // 20 x 24 x 18 has 8640. Only its extents make it unfit,
                                         // so the reason must name them.
                                         return write_image(
                                             dir + "/small_FA",
                                             float32_image(10, 10, 10,
                                                           std::vector<float>(1000, 0.5f),
                                                           ImageForm::nii));
                                     },
                                     "extents 10 x 10 x 10"},
                      BadSubjectCase{"CutShort", "cut_FA",
                                     [](const std::string& dir, const Cohort& cohort) {
                                         // The first half of a real subject's bytes. The file
                                         // exists and begins as the sample image does, so the
                                         // failure comes from what is missing at its end and not
                                         // from the path.
                                         const std::string bytes =
                                             read_file(cohort.subjects[0].path);
                                         const std::string path = dir + "/cut_FA.nii.gz";
                                         write_file(path, bytes.substr(0, bytes.size() / 2));
                                         return path;
                                     },
                                     "cut_FA.nii.gz"},
                      BadSubjectCase{"NotAnImage", "junk_FA",
                                     [](const std::string& dir, const Cohort&) {
                                         const std::string path = dir + "/junk_FA.nii";
                                         // These 17 bytes are fewer than the 348 of a NIfTI-1
                                         // header, so the file cannot be read as one although its
                                         // name ends in .nii.
                                         write_file(path, "this is no image\n");
                                         return path;
                                     },
                                     ""}),
    [](const ::testing::TestParamInfo<BadSubjectCase>& info) { return info.param.name; });

// The first subject starts while the skeleton still loads; it is refused by its extents before
// any of its data are read: they are not there, and reading them would fail otherwise.
TEST_F(CohortExe, AnOversizedFirstSubjectIsRefusedByItsExtentsUnread) {
    const TempFolder temp("cohort-big");
    const std::string dir = temp.path();
    // 1290 cubed is 2146689000, just under 2^31 = 2147483648, while 1291 cubed lies above it. The
    // image therefore passes the limit on the number of voxels, and the comparison with the
    // skeleton is what must refuse it.
    const std::string big = write_header_only_image(dir + "/big_FA", 1290);
    const ProgramResult result =
        run_cohort({"--jobs", "4", big, cohort().subjects[0].path, cohort().subjects[1].path});

    EXPECT_EQ(result.status, 1) << result.err;
    // Compares the complete list of lines and not a part of one, so it fixes the wording, both
    // extents, both paths and the fact that there is a single line.
    EXPECT_EQ(lines_starting_with(result.err, "subject '"),
              std::vector<std::string>{
                  "subject 'big_FA': cannot use subject image '" + big +
                  "': its extents 1290 x 1290 x 1290 differ from those of skeleton '" +
                  cohort().skeleton + "' (20 x 24 x 18)"})
        << result.err;
    EXPECT_EQ(split_lines(result.err).back(), "2 subjects succeeded, 1 failed");
}

// skelvane_exe prints nifticlib's lines for an image that is not there, then the old image
// layer's; a cohort says it in the subject's one line, and nothing comes from the threads
// unprefixed.
TEST_F(CohortExe, AMissingSubjectIsOneLineOfItsOwn) {
    const TempFolder temp("cohort-missing");
    // Only the name is made; the folder stays empty, so the system's own error text ends the
    // reason.
    const std::string ghost = temp.path() + "/ghost_FA.nii.gz";
    const ProgramResult result = run_cohort({"--jobs", "3", ghost, cohort().subjects[0].path});

    EXPECT_EQ(result.status, 1) << result.err;
    const std::string reason =
        "subject 'ghost_FA': cannot open image '" + ghost + "': No such file or directory";
    EXPECT_EQ(lines_starting_with(result.err, "subject '"), std::vector<std::string>{reason})
        << result.err;
    // Besides it, only the progress after each subject, the word that the atlas and the subject
    // read hold no geometry, and the summary.
    const std::string uncompared = uncompared_line(2);
    const std::vector<std::string> lines = split_lines(result.err);
    // One reason, two progress lines, one line on the geometry and one summary: 1 + 2 + 1 + 1 = 5.
    // Together with the loop below, this leaves no room for a stray line from a library.
    EXPECT_EQ(lines.size(), 5u) << result.err;
    // Each line is checked against the permitted ones without regard to its place, since with
    // several threads the order of the reason and the progress lines is not fixed.
    for (const std::string& line : lines) {
        const bool progress =
            line.rfind("1/2 subjects, ", 0) == 0 || line.rfind("2/2 subjects, ", 0) == 0;
        // rfind with position 0 tests for a prefix, which leaves the rest of a progress line open.
        // The summary must use the singular for one subject.
        EXPECT_TRUE(line == reason || progress || line == uncompared ||
                    line == "1 subject succeeded, 1 failed")
            << line;
    }
}

// The image library's warnings about a subject's image are lines of that subject; those about
// the skeleton or the atlas name the image and come once the subjects are done.
TEST_F(CohortExe, TheImageLibrarysWarningsComeAsWholeLines) {
    const TempFolder temp("cohort-twins");
    const std::string dir = temp.path();
    // Base names without an extension, so the program has to look for the files itself and meets
    // two candidates for each image.
    const std::string skeleton = dir + "/skeleton", subject = dir + "/plain_FA";
    fs::copy_file(cohort().skeleton, skeleton + ".nii.gz");
    // The text is no header, so a program that took this file instead of its neighbour could not
    // succeed, and the status 0 below shows which one was read. The subject's .nii.gz further down
    // serves the same end.
    write_file(skeleton + ".hdr", "never read\n");
    fs::copy_file(cohort().subjects[4].path, subject + ".nii");
    write_file(subject + ".nii.gz", "never read\n");
    // A folder the test does not create, so the tables read from it below also show that the
    // program makes its output folder.
    const std::string out = out_ + "/tables";
    const ProgramResult result =
        run_program(cohort_exe,
                    {"--lut", cohort().lut, "--skeleton", skeleton, "--atlas", cohort().atlas,
                     "--out", out, "--jobs", "2", subject, cohort().subjects[0].path},
                    nifti_env);

    ASSERT_EQ(result.status, 0) << result.err;
    const std::string several = "warning: several image files share the base name of '";
    EXPECT_EQ(
        lines_starting_with(result.err, "subject '"),
        std::vector<std::string>{"subject 'plain_FA': " + several + subject + "' (" + subject +
                                 ".nii, " + subject + ".nii.gz); reading '" + subject + ".nii'"})
        << result.err;
    // The lines must start with the warning itself. The same warning about the subject starts with
    // "subject '" and so is not found here, which keeps the skeleton's warning apart from the
    // subject's.
    EXPECT_EQ(lines_starting_with(result.err, several),
              std::vector<std::string>{several + skeleton + "' (" + skeleton + ".nii.gz, " +
                                       skeleton + ".hdr); reading '" + skeleton + ".nii.gz'"})
        << result.err;
    EXPECT_EQ(split_lines(result.err).back(), "2 subjects succeeded, 0 failed");
    // The copy runs under the ID plain_FA and the reference under the ID of the sample subject.
    // The bytes can still be equal because the ID appears in the file name and not in the ROI
    // table.
    EXPECT_EQ(read_file(out + "/plain_FA_ROIout.csv"),
              read_file(cohort().reference(cohort().subjects[4].id, "ROIout")));
}

// The cohort takes FSLMULTIFILEQUIT from its environment, as skelvane_exe does.
TEST_F(CohortExe, SeveralFilesForASubjectFailItWhenTheEnvironmentSaysToQuit) {
    const TempFolder temp("cohort-quit");
    const std::string subject = temp.path() + "/plain_FA";
    fs::copy_file(cohort().subjects[4].path, subject + ".nii");
    write_file(subject + ".nii.gz", "never read\n");
    // A copy, so that the added variable stays in this test. The files are laid out as for the
    // subject of the warning test above; the variable alone turns the warning into a failure of
    // that subject.
    std::map<std::string, std::string> env = nifti_env;
    env["FSLMULTIFILEQUIT"] = "1";
    const ProgramResult result =
        run_cohort({"--jobs", "2", subject, cohort().subjects[0].path}, env);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(lines_starting_with(result.err, "subject '"),
              std::vector<std::string>{"subject 'plain_FA': cannot open image '" + subject +
                                       "': several image files share its base name (" + subject +
                                       ".nii, " + subject + ".nii.gz) and FSLMULTIFILEQUIT is set"})
        << result.err;
    // The other subject is still read: its image has one file, so the variable has nothing to
    // refuse there.
    EXPECT_EQ(split_lines(result.err).back(), "1 subject succeeded, 1 failed");
}

// The cohort writes no image, so the output type that the image tools need is no concern of
// it: unset, invalid or valid, the run reads every image and writes the single programs' bytes.
class OutputTypeTest : public CohortExe, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutputTypeTest, DoesNotMatterToTheCohort) {
    std::map<std::string, std::string> env = nifti_env;
    // A null parameter stands for a variable that is not set. It is replaced before the assignment
    // because a std::string must not be built from a null pointer.
    env["FSLOUTPUTTYPE"] = GetParam() ? GetParam() : unset_variable;
    const ProgramResult result =
        run_cohort({"--jobs", "2", cohort().subjects[0].path, cohort().subjects[4].path}, env);
    ASSERT_EQ(result.status, 0) << result.err;
    // Looks for the variable's name anywhere on standard error, so a mere warning about its value
    // fails the test too.
    EXPECT_EQ(result.err.find("FSLOUTPUTTYPE"), std::string::npos) << result.err;
    expect_same_tables_as_single_programs(cohort().subjects[0]);
    expect_same_tables_as_single_programs(cohort().subjects[4]);
}

INSTANTIATE_TEST_SUITE_P(Values, OutputTypeTest,
                         ::testing::Values(nullptr, "", "ANALYZE", "NIFTI_PAIR"));

// skelvane_exe's words for an image of a data type it cannot decode name no image; in a cohort
// the line names it.
TEST_F(CohortExe, AnImageOfAnotherDataTypeIsNamed) {
    const TempFolder temp("cohort-f64");
    const std::string dir = temp.path();
    // The grid has the extents of the sample cohort, so the image passes the comparison with the
    // skeleton and the data type is the only thing left to refuse.
    const std::string f64 = write_image(
        dir + "/f64_FA",
        values_image(sample_nx, sample_ny, sample_nz, DT_FLOAT64,
                     std::vector<double>(sample_nx * sample_ny * sample_nz, 0.5), ImageForm::nii));
    const ProgramResult result = run_cohort({"--jobs", "2", cohort().subjects[0].path, f64});

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(lines_starting_with(result.err, "subject '"),
              std::vector<std::string>{"subject 'f64_FA': cannot read image '" + f64 +
                                       "': Wrong image format."})
        << result.err;
}

// Every subject's combined table follows from the look-up table alone, laid out once for the
// run: a label given twice, a look-up label "AverageFA", a tract the table already holds, an
// excluded label given twice and a missing component must come out as the single programs
// make them of each table.
TEST_F(CohortExe, AnUnusualLookUpTableGivesTheSingleProgramsTablesAndPlanLines) {
    std::string lut;
    for (const std::string& line : split_lines(read_file(cohort().lut))) {
        // The search includes the tabs on both sides, so only a line whose whole label is PLIC-R
        // is dropped, not one that merely contains the text. This makes the missing component of
        // the cases listed above.
        if (line.find("\tPLIC-R\t") == std::string::npos) lut += line + "\n";
    }
    // The other cases in turn: GCC is the label given twice, AverageFA clashes with the row of the
    // whole skeleton, CC is the tract that the table already holds, and ML-R is the excluded label
    // that comes again.
    lut += "5\tGCC\tthe splenium again\n1\tAverageFA\tx\n4\tCC\tthe body\n9\tML-R\tagain\n";
    const std::string lut_path = out_ + "/lut.txt";
    write_file(lut_path, lut);
    const std::vector<SampleSubject>& all = cohort().subjects;
    const std::vector<SampleSubject> subjects{all[0], all[4], all[5]};

    const std::string reference_dir = out_ + "/reference";
    fs::create_directories(reference_dir);
    // The cohort's stored reference tables were made with the plain look-up table and do not apply
    // here. This function has the same form as cohort().reference, so expect_group_tables can take
    // either.
    const auto reference = [&](const std::string& id, const std::string& kind) {
        return reference_dir + "/" + id + "_" + kind + ".csv";
    };
    const std::string out = out_ + "/tables";
    std::set<std::string> expected_lines;
    for (const SampleSubject& subject : subjects) {
        const std::string roi = reference(subject.id, "ROIout");
        // skelvane_exe takes an output name and adds ".csv" itself, so the four characters are cut
        // off: "subject01_FA_ROIout.csv" is passed as "subject01_FA_ROIout". tractmerge_exe then
        // gets the full name as its input.
        run_or_fail(SKELVANE_EXE, {lut_path, cohort().skeleton, cohort().atlas,
                                   roi.substr(0, roi.size() - 4), subject.path});
        const ProgramResult merged =
            run_program(TRACTMERGE_EXE, {roi, reference(subject.id, "combined")});
        ASSERT_EQ(merged.status, 0) << merged.err;
        const std::string cohort_roi = out + "/" + subject.id + "_ROIout.csv";
        for (std::string line : lines_starting_with(merged.err, "cannot compute tract ")) {
            // The message names the ROI table it was computed from, and the two runs keep theirs
            // in different folders, so the path is exchanged before the lines are compared. If the
            // path were not in the line, replace would throw and fail the test.
            line.replace(line.find(roi), roi.size(), cohort_roi);
            expected_lines.insert("subject '" + subject.id + "': " + line);
        }
    }
    // Without a single such line, the comparison below could pass while the missing component was
    // never told.
    ASSERT_FALSE(expected_lines.empty());

    std::vector<std::string> args{
        "--lut",        lut_path, "--skeleton", cohort().skeleton, "--atlas",
        cohort().atlas, "--out",  out,          "--jobs",          "2"};
    const std::vector<std::string> paths = paths_of(subjects);
    args.insert(args.end(), paths.begin(), paths.end());
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> named = lines_starting_with(result.err, "subject '");
    // Compared as sets because the threads may report the subjects in any order. A set hides
    // repeats, so the count is compared separately on the next line.
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), expected_lines) << result.err;
    EXPECT_EQ(named.size(), expected_lines.size());
    for (const SampleSubject& subject : subjects) {
        for (const char* kind : {"ROIout", "combined"}) {
            EXPECT_EQ(read_file(out + "/" + subject.id + "_" + kind + ".csv"),
                      read_file(reference(subject.id, kind)))
                << subject.id << " " << kind;
        }
    }
    expect_group_tables(out, subjects, reference);
}

TEST_F(CohortExe, DuplicateIdsStopTheRunBeforeAnyWork) {
    const std::string out = out_ + "/never";
    std::vector<std::string> args = shared_options(out);
    args.push_back(cohort().subjects[0].path);
    args.push_back(cohort().subjects[4].path);
    // Another folder and another extension, but the same base name, and so the same ID as the
    // first subject. No such file exists: the clash must be found from the names alone, before an
    // image is opened. An unrelated subject stands between the two, so they are not neighbours.
    args.push_back(out_ + "/elsewhere/" + cohort().subjects[0].id + ".nii");
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "cannot run cohort: subject images '" + cohort().subjects[0].path +
                              "' and '" + out_ +
                              "/elsewhere/subject01_FA.nii' have the same ID "
                              "'subject01_FA'\n");
    // The output folder is made only once the run goes ahead, so its absence shows that the
    // program stopped before that.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CohortExe, SubjectsComeFromAListFileThenTheArguments) {
    const std::vector<SampleSubject>& all = cohort().subjects;
    const std::string list = out_ + "/subjects.txt";
    // The list mixes what a hand-edited file may hold: a comment, a blank line, an indented
    // comment, CRLF line ends, blanks around a path and a last line without a line end. Just three
    // paths may remain.
    write_file(list, "# the cohort\n" + all[3].path + "\n\n  # pair next\r\n  " + all[5].path +
                         "  \r\n" + all[1].path);
    const std::string out = out_ + "/tables";
    std::vector<std::string> args = shared_options(out);
    args.insert(args.end(), {"--subjects", list, all[0].path});
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.err).back(), "4 subjects succeeded, 0 failed");
    // The three subjects of the list in its own order, then the one from the arguments, although
    // both were given on one command line.
    expect_group_tables(out, {all[3], all[5], all[1], all[0]},
                        [&](const std::string& id, const std::string& kind) {
                            return cohort().reference(id, kind);
                        });
}

// A list file and what must come of it. The content is a function because the sample images' paths
// are not known when the cases are built.
struct ListTextCase {
    const char* name;
    // The list's content for the sample cohort.
    std::function<std::string(const Cohort&)> content;
    int status;
    const char* err;  // the whole standard error, with LIST for the list's path; empty: a run
};

void PrintTo(const ListTextCase& c, std::ostream* os) { *os << c.name; }

class SubjectListTextTest : public CohortExe, public ::testing::WithParamInterface<ListTextCase> {};

TEST_P(SubjectListTextTest, IsReadOrRefusedBeforeAnyWork) {
    const ListTextCase& c = GetParam();
    const std::vector<SampleSubject>& all = cohort().subjects;
    // The list lies beside the output folder and not in it, so that the test can still require
    // that a refused run makes no output folder.
    const std::string list = out_ + "/subjects.txt";
    write_file(list, c.content(cohort()));
    const std::string out = out_ + "/tables";
    std::vector<std::string> args = shared_options(out);
    args.insert(args.end(), {"--subjects", list});
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    if (*c.err == '\0') {
        EXPECT_EQ(split_lines(result.err).back(), "2 subjects succeeded, 0 failed");
        // Both cases that run name the subjects 3 and 5 in this order, which is why the expected
        // rows can stand here. A new running case must name the same two.
        expect_group_tables(out, {all[3], all[5]},
                            [&](const std::string& id, const std::string& kind) {
                                return cohort().reference(id, kind);
                            });
    } else {
        std::string expected = c.err;
        // Only the first LIST is exchanged, and 4 is the length of that word. An expected message
        // without the word would make replace throw.
        expected.replace(expected.find("LIST"), 4, list);
        EXPECT_EQ(result.err, expected);
        EXPECT_FALSE(fs::exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SubjectListTextTest,
    ::testing::Values(
        // Read with the mark, the comment would be taken for a subject image.
        ListTextCase{"ByteOrderMarkBeforeAComment",
                     [](const Cohort& c) {
                         // The three bytes are the UTF-8 byte-order mark. The comment sign after
                         // them must still be recognised as the first character of the line.
                         return "\xEF\xBB\xBF# two subjects\n" + c.subjects[3].path + "\n" +
                                c.subjects[5].path + "\n";
                     },
                     0, ""},
        ListTextCase{"ByteOrderMarkBeforeAPath",
                     [](const Cohort& c) {
                         // The mark stands directly before a path here, where it would otherwise
                         // become part of the file name. The first line ends in CRLF and the last
                         // one has no line end.
                         return "\xEF\xBB\xBF" + c.subjects[3].path + "\r\n" + c.subjects[5].path;
                     },
                     0, ""},
        // find -print0 writes this; read up to the first NUL, the list would name one subject.
        ListTextCase{
            "NulSeparated",
            [](const Cohort& c) { return c.subjects[3].path + '\0' + c.subjects[5].path + '\0'; },
            2,
            "cannot read subject list 'LIST': line 1 holds a NUL byte, so this is no text "
            "table\n"},
        ListTextCase{
            "NulOnTheLastLine",
            [](const Cohort& c) { return c.subjects[3].path + "\n" + c.subjects[5].path + '\0'; },
            2,
            "cannot read subject list 'LIST': line 2 holds a NUL byte, so this is no text "
            "table\n"},
        ListTextCase{
            "CrLineEnds",
            [](const Cohort& c) { return c.subjects[3].path + "\r" + c.subjects[5].path + "\r"; },
            2,
            "cannot read subject list 'LIST': line 1 holds a carriage return inside the "
            "line (CR line ends?)\n"},
        // Its ID could be recorded only altered, and so never resumed; the image need not exist.
        ListTextCase{"AnIdThatIsNotUtf8",
                     [](const Cohort& c) {
                         return c.subjects[3].path + "\n# latin-1\ndata/s\xE9" + "1.nii.gz\n";
                     },
                     2,
                     "cannot read subject list 'LIST': line 3: the ID 's\\xE91' of subject image "
                     "'data/s\\xE91.nii.gz' is not valid UTF-8\n"}),
    [](const ::testing::TestParamInfo<ListTextCase>& info) { return info.param.name; });

// A byte-order mark and a header line, both of which an editor may write: the cohort reads
// the table as skelvane_exe does, and tells of the header on standard error before any work.
TEST_F(CohortExe, ALookUpTableIsReadAsSkelvaneExeReadsIt) {
    const SampleSubject& subject = cohort().subjects[0];
    const std::string lut = out_ + "/look_up_table.txt";
    // The header line has three fields, so it passes as an entry. Its value does not begin with a
    // digit and is read as 0, as atoi would read it.
    write_file(lut, "\xEF\xBB\xBFValue\tLabel\tNote\n" + read_file(cohort().lut));
    const std::string out = out_ + "/tables";
    const ProgramResult result =
        run_program(cohort_exe,
                    {"--lut", lut, "--skeleton", cohort().skeleton, "--atlas", cohort().atlas,
                     "--out", out, "--jobs", "1", subject.path},
                    nifti_env);
    // The output name for skelvane_exe, without an extension: the table is read back from this
    // name plus ".csv".
    const std::string single = out_ + "/single";
    const ProgramResult reference = run_program(
        SKELVANE_EXE, {lut, cohort().skeleton, cohort().atlas, single, subject.path}, nifti_env);

    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string warning = "warning: look-up table '" + lut +
                                "': line 1: the value 'Value' does not start with a number and is "
                                "read as 0";
    const std::vector<std::string> err = split_lines(result.err);
    // The warning must be the very first line of the cohort's standard error, before any progress.
    // In the output of skelvane_exe one line comes ahead of it, hence at(1) below.
    EXPECT_EQ(err.front(), warning);
    EXPECT_EQ(lines_starting_with(result.err, "warning: look-up table").size(), 1u) << result.err;
    EXPECT_EQ(err.back(), "1 subject succeeded, 0 failed");
    EXPECT_EQ(split_lines(reference.err).at(1), warning);

    const std::string table = read_file(out + "/" + subject.id + "_ROIout.csv");
    EXPECT_EQ(table, read_file(single + ".csv"));
    // The header line adds the row of value 0; every other row is the clean table's.
    std::vector<std::string> rows = split_lines(table);
    ASSERT_GE(rows.size(), 3u);
    // Row 0 is the table's header, row 1 the whole skeleton, so the first entry of the look-up
    // table is row 2. With that row erased, the rest must equal the reference made without the
    // header line.
    EXPECT_EQ(rows[2].rfind("Label,", 0), 0u) << rows[2];
    rows.erase(rows.begin() + 2);
    EXPECT_EQ(rows, split_lines(read_file(cohort().reference(subject.id, "ROIout"))));
}

using Json = nlohmann::ordered_json;

// One input as provenance.json lists it, with the size and the hash that the file system and
// sha256sum give.
Json input_entry(const std::string& role, const std::string& path, const std::string& file) {
    // `path` is the name given on the command line and `file` the one that is opened; they differ
    // for a bare name and for the data file of a pair. file_size throws for a file that is not
    // there, so the entry of the missing image is written out by hand in the test.
    return {{"role", role},
            {"path", path},
            {"file", file},
            {"size", fs::file_size(file)},
            {"sha256", sha256sum_of(file)}};
}

// A table as provenance.json lists it, sized and hashed as input_entry does.
Json table_entry(const std::string& file) {
    // Reads the file at the moment of the call, so it must be called after the run that writes the
    // table.
    return {{"file", file}, {"size", fs::file_size(file)}, {"sha256", sha256sum_of(file)}};
}

// A subject as provenance.json lists it; one that succeeded with its two tables in `out`.
Json subject_entry(const std::string& id, const std::string& image, const std::string& out,
                   const std::string& reason = "") {
    // A reason makes the entry a failed one, with the reason in place of the tables. The members
    // are added in the order of the record, geometry last, because ordered_json compares that
    // order too.
    Json entry = {
        {"id", id}, {"image", image}, {"status", reason.empty() ? "succeeded" : "failed"}};
    if (!reason.empty()) {
        entry["reason"] = reason;
    } else {
        entry["tables"] = Json::array({table_entry(out + "/" + id + "_ROIout.csv"),
                                       table_entry(out + "/" + id + "_combined.csv")});
    }
    // The sample images hold no geometry; an image that cannot be opened was never compared.
    entry["geometry"] =
        reason.empty() ? "not compared: no geometry" : "not compared: image not read";
    return entry;
}

// "2026-12-22T02:10:05Z": UTC to the second.
bool is_utc_time(const Json& value) {
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    static const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    // Settled first, so that text[k] below stays within the string for each of the 20 places.
    if (text.size() != shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // A 'd' in the shape takes any digit; every other character stands for itself. So
        // "2026-12-22T02:10:05Z" fits, while a blank in place of the T does not.
        const bool fits = shape[k] == 'd' ? text[k] >= '0' && text[k] <= '9' : text[k] == shape[k];
        if (!fits) return false;
    }
    return true;
}

// The record's two times must be UTC to the second, the start not after the end.
void expect_utc_times(Json record) {
    EXPECT_TRUE(is_utc_time(record["started"])) << record["started"];
    EXPECT_TRUE(is_utc_time(record["finished"])) << record["finished"];
    // Text order is time order here, since both times have the same width and run from the year
    // down to the second.
    EXPECT_LE(record["started"], record["finished"]);
}

TEST_F(CohortExe, ProvenanceListsEveryFileReadEverySubjectAndTheCommandLine) {
    const std::vector<SampleSubject>& all = cohort().subjects;
    const std::string list = out_ + "/subjects.txt";
    write_file(list, all[0].path + "\n" + all[5].path + "\n");
    const std::string ghost = out_ + "/ghost_FA.nii.gz";
    // The plain image by its bare name, as nifticlib completes it.
    const std::string bare = all[4].path.substr(0, all[4].path.size() - 4);
    const std::string out = out_ + "/tables";
    std::vector<std::string> args = shared_options(out);
    // The list is named before the subjects given as arguments. The record is expected in the
    // order in which the cohort takes them: the two of the list, then the missing one, the bare
    // name and the last.
    args.insert(args.end(), {"--jobs", "3", "--subjects", list, ghost, bare, all[2].path});

    const ProgramResult first = run_program(cohort_exe, args, nifti_env);
    // Parsed before the second run starts, because that run writes its record under the same name.
    const Json first_record = Json::parse(read_file(out + "/provenance.json"));
    const ProgramResult second = run_program(cohort_exe, args, nifti_env);
    const Json second_record = Json::parse(read_file(out + "/provenance.json"));

    EXPECT_EQ(first.status, 1) << first.err;
    const std::vector<std::string> named = lines_starting_with(first.err, "subject 'ghost_FA': ");
    ASSERT_EQ(named.size(), 1u) << first.err;
    // Taken from standard error instead of being spelled out, so the test requires that the record
    // gives the same reason as the line the user sees.
    const std::string reason = named[0].substr(std::string("subject 'ghost_FA': ").size());

    std::vector<std::string> command_line{cohort_exe};
    command_line.insert(command_line.end(), args.begin(), args.end());
    // This subject is a pair, a header of four characters' extension and the data file beside it.
    // Both files are read, so both must be listed, under the one path that was given.
    const std::string pair_data = all[5].path.substr(0, all[5].path.size() - 4) + ".img";
    // Five subjects give six image entries, since the pair counts twice; with the two tables of
    // names and the two shared images there are ten inputs. The hashes are taken after the second
    // run and compared with the record of the first, so this also shows that both runs wrote the
    // same table bytes.
    const Json expected = {
        {"program", "skelvane_cohort_exe"},
        {"version", SKELVANE_VERSION},
        {"command_line", command_line},
        {"inputs",
         Json::array(
             {input_entry("look-up table", cohort().lut, cohort().lut),
              input_entry("skeleton", cohort().skeleton, cohort().skeleton),
              [] {
                  // The atlas is compared with the skeleton, so its entry carries a word on the
                  // geometry that the other inputs lack. The lambda adds it in place.
                  Json atlas = input_entry("atlas", cohort().atlas, cohort().atlas);
                  atlas["geometry"] = "not compared: no geometry";
                  return atlas;
              }(),
              input_entry("subject list", list, list),
              input_entry("subject image", all[0].path, all[0].path),
              input_entry("subject image", all[5].path, all[5].path),
              input_entry("subject image", all[5].path, pair_data),
              {{"role", "subject image"},
               {"path", ghost},
               {"file", ghost},
               {"size", nullptr},
               {"sha256", nullptr},
               {"error", "cannot read subject image '" + ghost + "': No such file or directory"}},
              input_entry("subject image", bare, all[4].path),
              input_entry("subject image", all[2].path, all[2].path)})},
        {"subjects", Json::array({subject_entry(all[0].id, all[0].path, out),
                                  subject_entry(all[5].id, all[5].path, out),
                                  subject_entry("ghost_FA", ghost, out, reason),
                                  subject_entry(all[4].id, bare, out),
                                  subject_entry(all[2].id, all[2].path, out)})},
        {"summary", {{"succeeded", 4}, {"failed", 1}}}};
    // The members in their order, the times where the order puts them; ordered_json compares
    // the members of an object in their order.
    std::vector<std::string> members;
    // The times change from run to run and are removed before the records are compared, so their
    // place among the members has to be checked here, on the full record.
    for (const auto& member : first_record.items()) members.push_back(member.key());
    EXPECT_EQ(members, (std::vector<std::string>{"program", "version", "command_line", "started",
                                                 "finished", "inputs", "subjects", "summary"}));
    expect_utc_times(first_record);
    EXPECT_EQ(without_times(first_record), expected);

    EXPECT_EQ(second.status, 1) << second.err;
    expect_utc_times(second_record);
    EXPECT_EQ(without_times(second_record), without_times(first_record));
}

// A failure of an input that all subjects share. `options` gives only the look-up table and the
// two images; the test adds the output folder, the threads and the subjects.
struct SharedFailureCase {
    const char* name;
    std::function<std::vector<std::string>(const Cohort&, const std::string& dir)> options;
    std::map<std::string, std::string> env;
    const char* message_part;
};

void PrintTo(const SharedFailureCase& c, std::ostream* os) { *os << c.name; }

class SharedFailureTest : public CohortExe,
                          public ::testing::WithParamInterface<SharedFailureCase> {};

TEST_P(SharedFailureTest, EndsTheRunWithOneLineAndNoSubjectTable) {
    const SharedFailureCase& c = GetParam();
    // A subfolder, because some cases write their own image into out_, which would otherwise be
    // taken for output of the program.
    const std::string out = out_ + "/tables";
    std::vector<std::string> args = c.options(cohort(), out_);
    args.insert(args.end(), {"--out", out, "--jobs", "4"});
    const std::vector<std::string> paths = paths_of(cohort().subjects);
    args.insert(args.end(), paths.begin(), paths.end());
    const ProgramResult result = run_program(cohort_exe, args, c.env);
    // A status of its own: 1 is for a run in which a subject failed, 2 for a command line or list
    // that is refused.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    const std::string last = split_lines(result.err).back();
    EXPECT_NE(last.find(c.message_part), std::string::npos) << result.err;
    EXPECT_TRUE(lines_starting_with(result.err, "subject '").empty()) << result.err;
    // nifticlib starts its own diagnostics with two asterisks; none of them may come out beside
    // the run's line.
    EXPECT_TRUE(lines_starting_with(result.err, "**").empty()) << result.err;
    // The folder may have been made before the failure or not at all. Either is accepted as long
    // as nothing lies in it.
    if (fs::exists(out)) {
        EXPECT_TRUE(folder_entries(out).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFailureTest,
    ::testing::Values(
        SharedFailureCase{"MissingLookUpTable",
                          [](const Cohort& c, const std::string& dir) {
                              return std::vector<std::string>{"--lut",      dir + "/none.txt",
                                                              "--skeleton", c.skeleton,
                                                              "--atlas",    c.atlas};
                          },
                          nifti_env, "cannot open look-up table"},
        SharedFailureCase{"MissingSkeleton",
                          [](const Cohort& c, const std::string& dir) {
                              return std::vector<std::string>{"--lut",      c.lut,
                                                              "--skeleton", dir + "/none.nii.gz",
                                                              "--atlas",    c.atlas};
                          },
                          nifti_env, "/none.nii.gz': No such file or directory"},
        SharedFailureCase{"AtlasOfOtherExtents",
                          [](const Cohort& c, const std::string& dir) {
                              // The image itself is sound and of a supported type, so only the
                              // comparison of its extents with the skeleton's can refuse it.
                              const std::string atlas = write_image(
                                  dir + "/small_atlas",
                                  float32_image(10, 10, 10, std::vector<float>(1000, 1.0f),
                                                ImageForm::nii));
                              return std::vector<std::string>{"--lut",    c.lut,     "--skeleton",
                                                              c.skeleton, "--atlas", atlas};
                          },
                          nifti_env, "cannot use atlas"},
        SharedFailureCase{"AtlasOfAnotherDataType",
                          [](const Cohort& c, const std::string& dir) {
                              // Has the skeleton's extents, so that the data type is what fails.
                              const std::string atlas = write_image(
                                  dir + "/atlas_f64",
                                  values_image(
                                      sample_nx, sample_ny, sample_nz, DT_FLOAT64,
                                      std::vector<double>(sample_nx * sample_ny * sample_nz, 1.0),
                                      ImageForm::nii));
                              return std::vector<std::string>{"--lut",    c.lut,     "--skeleton",
                                                              c.skeleton, "--atlas", atlas};
                          },
                          nifti_env, "atlas_f64.nii': Wrong image format."}),
    [](const ::testing::TestParamInfo<SharedFailureCase>& info) { return info.param.name; });

// The expected line is a function of the two paths because it quotes them, and they are known only
// after `images` has written what it needs.
struct FailingSharedImageCase {
    const char* name;
    // The skeleton and the atlas, written into `dir` where needed.
    std::function<std::pair<std::string, std::string>(const Cohort&, const std::string& dir)>
        images;
    // The run's one line for them.
    std::function<std::string(const std::pair<std::string, std::string>&)> line;
};

void PrintTo(const FailingSharedImageCase& c, std::ostream* os) { *os << c.name; }

class FailingSharedImageTest
    : public CohortExe,
      public ::testing::WithParamInterface<std::tuple<FailingSharedImageCase, int>> {};

// Subjects that fail on their own (missing, of other extents) beside a shared image that fails
// are not reported: the run ends on the shared image's line alone, whether their one thread
// runs beside the loader or several do.
TEST_P(FailingSharedImageTest, EndsTheRunOnItsLineAloneWithoutTheSubjectsFailures) {
    const FailingSharedImageCase& c = std::get<0>(GetParam());
    const TempFolder temp("cohort-failing-shared");
    const std::pair<std::string, std::string> images = c.images(cohort(), temp.path());
    const std::string small =
        write_image(temp.path() + "/small_FA",
                    float32_image(10, 10, 10, std::vector<float>(1000, 0.5f), ImageForm::nii));
    const std::string out = out_ + "/tables";
    // The subjects stand in the order good, missing, of other extents, good. The two bad ones
    // would fail by themselves in a run whose shared images load, which makes their silence here
    // meaningful.
    const std::vector<std::string> args{"--lut",
                                        cohort().lut,
                                        "--skeleton",
                                        images.first,
                                        "--atlas",
                                        images.second,
                                        "--out",
                                        out,
                                        "--jobs",
                                        std::to_string(std::get<1>(GetParam())),
                                        cohort().subjects[0].path,
                                        temp.path() + "/ghost_FA.nii.gz",
                                        small,
                                        cohort().subjects[1].path};
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);

    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(split_lines(result.err).back(), c.line(images)) << result.err;
    EXPECT_TRUE(lines_starting_with(result.err, "subject '").empty()) << result.err;
    // This text stands in the middle of every progress line, such as "1/4 subjects, ", so its
    // absence shows that no subject was counted as done.
    EXPECT_EQ(result.err.find(" subjects, "), std::string::npos) << "progress: " << result.err;
    if (fs::exists(out)) {
        EXPECT_TRUE(folder_entries(out).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingSharedImageTest,
    ::testing::Combine(
        ::testing::Values(
            FailingSharedImageCase{"MissingSkeleton",
                                   [](const Cohort& c, const std::string& dir) {
                                       return std::make_pair(dir + "/none.nii.gz", c.atlas);
                                   },
                                   [](const std::pair<std::string, std::string>& images) {
                                       return "cannot open image '" + images.first +
                                              "': No such file or directory";
                                   }},
            FailingSharedImageCase{
                "AtlasOfOtherExtents",
                [](const Cohort& c, const std::string& dir) {
                    // Differs from the skeleton in z alone: 20 x 24 x 3 is 1440 voxels instead of
                    // 8640. A comparison that stopped after x and y would let it through.
                    return std::make_pair(
                        c.skeleton,
                        write_image(dir + "/small_atlas",
                                    float32_image(sample_nx, sample_ny, 3,
                                                  std::vector<float>(sample_nx * sample_ny * 3, 1),
                                                  ImageForm::nii)));
                },
                [](const std::pair<std::string, std::string>& images) {
                    return "cannot use atlas '" + images.second +
                           "': its extents 20 x 24 x 3 differ from those of skeleton '" +
                           images.first + "' (20 x 24 x 18)";
                }}),
        ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<std::tuple<FailingSharedImageCase, int>>& info) {
        // Joins the case and the number of threads, as in MissingSkeletonJobs1 and
        // MissingSkeletonJobs4, so that the four combinations get different names.
        return std::string(std::get<0>(info.param).name) + "Jobs" +
               std::to_string(std::get<1>(info.param));
    });

enum class TooLarge { look_up_table, skeleton };

void PrintTo(TooLarge input, std::ostream* os) {
    *os << (input == TooLarge::look_up_table ? "look-up table" : "skeleton");
}

class SharedInputBeyondTheMemoryTest : public CohortExe,
                                       public ::testing::WithParamInterface<TooLarge> {};

TEST_P(SharedInputBeyondTheMemoryTest, EndsTheRunWithOneLineAndKeepsTheOldTables) {
    // AddressSanitizer reserves far more address space than the limit set below, so an
    // instrumented program could not even start.
    if (built_with_address_sanitizer) GTEST_SKIP() << address_sanitizer_skip_reason;
    std::string lut = cohort().lut;
    std::string skeleton = cohort().skeleton;
    std::string expected;
    if (GetParam() == TooLarge::look_up_table) {
        // 5.6 million entries, each a string of its own and then a label.
        lut = out_ + "/lut.txt";
        // A line has 6 bytes, so the file takes about 32 MiB and 33554432 / 6 = 5592405 lines.
        // Where a std::string object takes 32 bytes, the labels alone need some 170 MiB, beyond
        // the limit of 128 MiB.
        write_lines(lut, (32 << 20) / 6, [](std::size_t) { return "1\tA\tx\n"; });
        expected = "not enough memory to read look-up table '" + lut + "'";
    } else {
        // 134 million positive voxels: 512 MiB of values alone.
        skeleton = write_uniform_byte_image(out_ + "/full", 512, 512, 512, 1);
        expected = "not enough memory to read image '" + skeleton + "'";
    }
    const std::string out = out_ + "/tables";
    fs::create_directories(out);
    const std::string old_roi_table = out + "/" + cohort().subjects[0].id + "_ROIout.csv";
    write_file(old_roi_table, "an earlier table\n");
    write_file(out + "/group_average.csv", "an earlier group table\n");
    // Taken after the old tables are in place and before the run. Comparing it at the end shows
    // that nothing was added or removed, unfinished files included.
    const std::set<std::string> before = folder_entries(out);

    std::vector<std::string> args{"--lut",        lut,     "--skeleton", skeleton, "--atlas",
                                  cohort().atlas, "--out", out,          "--jobs", "2"};
    const std::vector<std::string> paths = paths_of(cohort().subjects);
    args.insert(args.end(), paths.begin(), paths.end());
    ProcessLimits limits;
    limits.address_space = 128 * mebibytes;
    const ProgramResult result = run_program(cohort_exe, args, nifti_env, "", limits);

    EXPECT_EQ(result.status, 3) << result.err;
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(split_lines(result.err).back(), expected) << result.err;
    EXPECT_TRUE(lines_starting_with(result.err, "subject '").empty()) << result.err;
    // Compares the content as well, since the set of names alone would not show that an old table
    // was emptied or overwritten.
    EXPECT_EQ(read_file(old_roi_table), "an earlier table\n");
    EXPECT_EQ(read_file(out + "/group_average.csv"), "an earlier group table\n");
    EXPECT_EQ(folder_entries(out), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SharedInputBeyondTheMemoryTest,
                         ::testing::Values(TooLarge::look_up_table, TooLarge::skeleton),
                         [](const ::testing::TestParamInfo<TooLarge>& info) {
                             return info.param == TooLarge::look_up_table ? "LookUpTable"
                                                                          : "Skeleton";
                         });

// Every new thread would get a stack of 1 GiB, more than the run may map, so none starts.
TEST_F(CohortExe, ThreadsThatCannotStartLeaveTheWorkToTheFirst) {
    if (built_with_address_sanitizer) GTEST_SKIP() << address_sanitizer_skip_reason;
    std::vector<std::string> args = shared_options(out_);
    args.insert(args.end(), {"--jobs", "4"});
    const std::vector<std::string> paths = paths_of(cohort().subjects);
    args.insert(args.end(), paths.begin(), paths.end());
    ProcessLimits limits;
    limits.address_space = 512 * mebibytes;
    // The stack limit is what a new thread's stack is sized by, and 1024 MiB cannot be mapped
    // within an address space of 512 MiB. The first thread already has its stack, so it can still
    // do the work of all four.
    limits.stack = 1024 * mebibytes;
    const ProgramResult result = run_program(cohort_exe, args, nifti_env, "", limits);

    // Failing to start a thread is no error of the run: the status, the summary and each table
    // must be as with one job.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.err).back(), "6 subjects succeeded, 0 failed");
    for (const SampleSubject& subject : cohort().subjects) {
        expect_same_tables_as_single_programs(subject);
    }
    expect_group_tables(out_, cohort().subjects,
                        [&](const std::string& id, const std::string& kind) {
                            return cohort().reference(id, kind);
                        });
}

TEST(CohortCommandLine, HelpListsTheOptionsOnStandardOutput) {
    const ProgramResult result = run_program(cohort_exe, {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Looks for the parts one by one, in no fixed place, so the layout and the explanations of the
    // help text may change without touching this test.
    for (const char* part :
         {"Usage: skelvane_cohort_exe", "--lut FILE", "--skeleton IMAGE", "--atlas IMAGE",
          "--out DIR", "--jobs N", "--subjects LIST", "SUBJECT_IMAGE"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
}

// A command line that must be refused. `reason` is only the middle of the expected line; the test
// puts the fixed opening and the hint at --help around it.
struct BadCommandCase {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
};

void PrintTo(const BadCommandCase& c, std::ostream* os) { *os << c.name; }

class BadCommandTest : public ::testing::TestWithParam<BadCommandCase> {};

TEST_P(BadCommandTest, IsOneLineAndStatusTwo) {
    const BadCommandCase& c = GetParam();
    const ProgramResult result = run_program(cohort_exe, c.args, nifti_env);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The whole of standard error is compared, so usage text or a second message would fail. The
    // case MissingLut expects "cannot read command line: --lut is required (see --help)".
    EXPECT_EQ(result.err, std::string("cannot read command line: ") + c.reason + " (see --help)\n");
}

// The one-letter values name no real files. They suffice because these command lines are refused
// before anything is opened.
const std::vector<std::string> all_shared = {"--lut",   "l", "--skeleton", "s",
                                             "--atlas", "a", "--out",      "o"};

std::vector<std::string> with_shared(std::vector<std::string> extra) {
    // The shared options go in front, so the arguments under test stay last: in
    // with_shared({"x.nii", "--subjects"}) the option must end the line to be without its value.
    extra.insert(extra.begin(), all_shared.begin(), all_shared.end());
    return extra;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandTest,
    ::testing::Values(BadCommandCase{"UnknownOption", with_shared({"--bogus", "x.nii"}),
                                     "The following argument was not expected: --bogus"},
                      BadCommandCase{"MissingLut",
                                     {"--skeleton", "s", "--atlas", "a", "--out", "o", "x.nii"},
                                     "--lut is required"},
                      BadCommandCase{"ZeroJobs", with_shared({"--jobs", "0", "x.nii"}),
                                     "--jobs: Value 0 not in range 1 to 65536"},
                      BadCommandCase{
                          "NoSubjects", all_shared,
                          "no subject image given, neither with --subjects nor as an argument"},
                      BadCommandCase{"OptionWithoutValue", with_shared({"x.nii", "--subjects"}),
                                     "--subjects: 1 required LIST missing"}),
    [](const ::testing::TestParamInfo<BadCommandCase>& info) { return info.param.name; });

}  // namespace
