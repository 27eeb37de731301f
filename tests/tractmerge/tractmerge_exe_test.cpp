/*
 * Runs the finished program, named by TRACTMERGE_EXE, as a process of its own and checks what a
 * user would see: exit status, both output streams and the files left behind. The fixture gives
 * each test a temporary folder with an input and an output path; a test writes the input, calls
 * run() and compares the results with hand-written data files or literal text. Streams are mostly
 * compared whole, so the order of lines matters as much as their wording. The parameterized suites
 * cover headers, argument counts and failures that must leave the folder as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plan_files.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The blank before the line feed belongs to the expected text, since the usage test compares the
// whole stream.
const std::string usage_line = "program_exe inSubjectROIfile.csv outSubjectROIfile.csv \n";
const std::string deletion_notice = "Output file already exists, deleting...\n";

// The data files are read anew at each call. The calls inside the INSTANTIATE lists run while
// gtest registers its tests, before the first test body starts.
std::string progress_lines() { return plan_file("plan_progress.txt"); }

std::string atlas_table() { return plan_file("atlas_table.csv"); }
std::string atlas_table_combined() { return plan_file("atlas_table_combined.csv"); }

class TractmergeExe : public ::testing::Test {
  protected:
    ProgramResult run(const std::vector<std::string>& args) {
        return run_program(TRACTMERGE_EXE, args);
    }

    // The order of these members matters: dir_ is built from temp_, and the two paths from dir_.
    // Neither file exists until a test or the program writes it.
    const TempFolder temp_{"tractmerge"};
    const std::string dir_ = temp_.path();
    const std::string in_ = dir_ + "/subject.csv";
    const std::string out_ = dir_ + "/combined.csv";
};

TEST_F(TractmergeExe, CombinesAFullAtlasTable) {
    write_file(in_, atlas_table());

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 0);
    // There is no deletion notice at the end, because the output path is still free in this test.
    EXPECT_EQ(result.out, "Reading subject ROI file " + in_ + "\n" + progress_lines());
    EXPECT_EQ(result.err, "Read a total of 50 labels\n");
    const std::string table = read_file(out_);
    EXPECT_EQ(table, atlas_table_combined());

    const std::vector<std::string> lines = split_lines(table);
    ASSERT_EQ(lines.size(), 66u);  // header, 49 rows read, 8 removed, 24 added
    for (const std::string& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 2) << line;
    }
    EXPECT_EQ(lines[0], "Tract,Average,nVoxels");
    // 700001 and 650003 voxels: a count past one million is written in scientific notation.
    const auto cst = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The comma in the prefix keeps CST-L and CST-R out.
        return line.rfind("CST,", 0) == 0;
    });
    ASSERT_NE(cst, lines.end());
    // The sum is 1350004. A stream keeps six significant digits by default and changes to
    // scientific notation from 1000000 on, so this becomes 1.35e+06 and the last 4 is lost.
    EXPECT_EQ(cst->substr(cst->rfind(',')), ",1.35e+06");
}

// Small enough to check by hand: ALIC = (0.5*10 + 0.25*30) / 40, CST = (0.5*6e5 + 0.75*6e5) /
// 1.2e6, ML-R removed, every other tract missing a component.
TEST_F(TractmergeExe, HandCheckedSmallTable) {
    write_file(in_,
               "Tract,Average,nVoxels\n"
               "AverageFA,0.45,100000\n"
               "ALIC-L,0.5,10\n"
               "ALIC-R,0.25,30\n"
               "CST-L,0.5,600000\n"
               "CST-R,0.75,600000\n"
               "ML-R,0.3,9\n");

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 0);
    // Rows come out in byte order of their labels, not in input order: "ALIC" sorts before
    // "ALIC-L", and "ALIC-R" before "AverageFA" because "L" is below "v". The 600000 of each CST
    // half stays in plain digits, while their sum of 1200000 does not.
    EXPECT_EQ(read_file(out_),
              "Tract,Average,nVoxels\n"
              "ALIC,0.3125,40\n"
              "ALIC-L,0.5,10\n"
              "ALIC-R,0.25,30\n"
              "AverageFA,0.45,100000\n"
              "CST,0.625,1.2e+06\n"
              "CST-L,0.5,600000\n"
              "CST-R,0.75,600000\n");
    // The progress lines are the full set although most tracts are skipped: a step is announced
    // whether or not it can be computed.
    EXPECT_EQ(result.out, "Reading subject ROI file " + in_ + "\n" + progress_lines());
    // Each pair is a tract and the label reported missing for it, in step order. These 22 and the
    // two tracts that can be formed, ALIC and CST, make up the 24 steps of the plan.
    const std::vector<std::pair<std::string, std::string>> skipped = {
        {"IC-R", "PLIC-R"},  {"IC-L", "PLIC-L"}, {"PLIC", "PLIC-L"}, {"RLIC", "RLIC-L"},
        {"IC", "PLIC-R"},    {"CR-R", "ACR-R"},  {"CC", "BCC"},      {"CR-L", "ACR-L"},
        {"ACR", "ACR-L"},    {"SCR", "SCR-L"},   {"PCR", "PCR-L"},   {"CR", "ACR-R"},
        {"PTR", "PTR-L"},    {"SS", "SS-L"},     {"EC", "EC-L"},     {"CGC", "CGC-L"},
        {"CGH", "CGH-L"},    {"SLF", "SLF-L"},   {"SFO", "SFO-L"},   {"IFO", "IFO-L"},
        {"FXST", "FX/ST-L"}, {"UNC", "UNC-L"}};
    // Seven is the header line plus six rows.
    std::string err = "Read a total of 7 labels\n";
    for (const auto& [tract, label] : skipped) {
        err += "cannot compute tract '" + tract + "': label '" + label +
               "' is missing from ROI table '" + in_ + "'\n";
    }
    EXPECT_EQ(result.err, err);
}

TEST_F(TractmergeExe, MissingComponentSkipsOnlyItsTracts) {
    // One absent row must cost exactly the three tracts that need it and leave the status at 0.
    // The message for IC names PLIC-R itself, not the IC-R that was skipped before it.
    write_file(in_, without_rows(atlas_table(), {"PLIC-R"}));

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 0);
    // This starts with the quote that closes the label, so the pieces below end right after the
    // label's last letter.
    const std::string tail = "' is missing from ROI table '" + in_ + "'\n";
    EXPECT_EQ(result.err,
              "Read a total of 49 labels\n"
              "cannot compute tract 'IC-R': label 'PLIC-R" +
                  tail + "cannot compute tract 'PLIC': label 'PLIC-R" + tail +
                  "cannot compute tract 'IC': label 'PLIC-R" + tail);
    EXPECT_EQ(result.out, "Reading subject ROI file " + in_ + "\n" + progress_lines());
    // The rows to leave out are the three skipped tracts and PLIC-R itself, which otherwise passes
    // through from input to output.
    EXPECT_EQ(read_file(out_),
              without_rows(atlas_table_combined(), {"PLIC-R", "IC-R", "PLIC", "IC"}));
}

TEST_F(TractmergeExe, EmptyInputGivesAHeaderOnlyTable) {
    write_file(in_, "");

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(out_), "Tract,Average,nVoxels\n");
    // With no rows at all, every step reports its first component, yet the run still counts as a
    // success and writes a table.
    EXPECT_EQ(result.err, "Read a total of 0 labels\n" + no_component_problems(in_));
}

// This works only if the whole input is in memory before the output path is cleared. The folder
// check at the end also shows that no helper file stays behind.
TEST_F(TractmergeExe, SamePathInAndOutReplacesTheInput) {
    write_file(in_, atlas_table());

    const ProgramResult result = run({in_, in_});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Reading subject ROI file " + in_ + "\n" + progress_lines() + deletion_notice);
    EXPECT_EQ(read_file(in_), atlas_table_combined());
    EXPECT_EQ(folder_entries(dir_), std::set<std::string>{"subject.csv"});
}

TEST_F(TractmergeExe, SecondRunReplacesTheFirstRunsTable) {
    write_file(in_, atlas_table());
    const std::string expected = atlas_table_combined();

    const ProgramResult first = run({in_, out_});
    // The second run proves nothing about replacing a table unless the first one succeeded, so a
    // failure ends the test here.
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.out.find(deletion_notice), std::string::npos);
    const ProgramResult second = run({in_, out_});

    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out,
              "Reading subject ROI file " + in_ + "\n" + progress_lines() + deletion_notice);
    EXPECT_EQ(read_file(out_), expected);
}

// The old file is far longer than the new table, so writing over its start without removing the
// rest would leave a tail of "x" behind.
TEST_F(TractmergeExe, OldLongerOutputIsNotLeftBehind) {
    write_file(in_, "Tract,Average,nVoxels\nALIC-L,0.5,10\nALIC-R,0.25,30\n");
    write_file(out_, std::string(5000, 'x') + "\n");

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(out_),
              "Tract,Average,nVoxels\nALIC,0.3125,40\nALIC-L,0.5,10\nALIC-R,0.25,30\n");
}

struct HeaderCase {
    const char* name;
    std::string input;
    // Given without quotes, which the test adds around it.
    std::string line_one;  // as the warning shows it; empty: no warning
    std::string table;     // the combined table expected
    int lines;             // the lines handled
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class TractmergeHeader : public TractmergeExe, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(TractmergeHeader, LineOneIsSkippedWithAWarningUnlessItIsTheHeader) {
    const HeaderCase& c = GetParam();
    write_file(in_, c.input);
    const std::string warning = c.line_one.empty()
                                    ? ""
                                    : "warning: ROI table '" + in_ +
                                          "': line 1 is skipped as the header, but it is '" +
                                          c.line_one + "', not 'Tract,Average,nVoxels'\n";
    const std::string total = "Read a total of " + std::to_string(c.lines) + " labels\n";

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Reading subject ROI file " + in_ + "\n" + progress_lines());
    EXPECT_EQ(result.err, warning + total);
    EXPECT_EQ(read_file(out_), c.table);

    // Both streams into one: the warning comes between the reading line and the total.
    const ProgramResult merged =
        run_program("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", TRACTMERGE_EXE, in_, out_});
    // In the shell command, $0 is the program and $@ the two paths; exec puts the program in the
    // shell's place, so the status is the program's own.
    EXPECT_EQ(merged.status, 0);
    // Only the beginning is compared. The first run has already written the output file, so this
    // one prints the deletion notice further on. For the order to hold, the reading line must have
    // left the program's buffer before the warning is written.
    const std::string head = "Reading subject ROI file " + in_ + "\n" + warning + total;
    EXPECT_EQ(merged.out.substr(0, head.size()), head);
}

// The atlas table's first row is "AverageFA", which passes through the plan unchanged: when it
// is taken for the header, the combined table is the full one without that row.
std::string atlas_rows_only() {
    // Cuts off exactly the header's 22 characters, line feed included, so the data file has to
    // begin with that header and end the line with a bare line feed.
    return atlas_table().substr(std::string("Tract,Average,nVoxels\n").size());
}

// Without a header the 49 rows are 49 lines, of which the first is lost and 48 are stored; with
// one there are 50 lines. The CRLF inputs are expected to give the same output as the LF ones, so
// the carriage returns must not reach the written table.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TractmergeHeader,
    ::testing::Values(HeaderCase{"NoHeader", atlas_rows_only(), "AverageFA,0.4523,131072",
                                 without_rows(atlas_table_combined(), {"AverageFA"}), 49},
                      HeaderCase{"NoHeaderCrLf", replaced(atlas_rows_only(), "\n", "\r\n"),
                                 "AverageFA,0.4523,131072",
                                 without_rows(atlas_table_combined(), {"AverageFA"}), 49},
                      HeaderCase{"CrLfHeader", replaced(atlas_table(), "\n", "\r\n"), "",
                                 atlas_table_combined(), 50},
                      HeaderCase{"ByteOrderMarkBeforeTheHeader", "\xEF\xBB\xBF" + atlas_table(), "",
                                 atlas_table_combined(), 50}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

class TractmergeUsage : public TractmergeExe,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TractmergeUsage, WrongArgumentCountPrintsOnlyTheUsageLine) {
    // The input exists even though no case should read it, so the case with one argument names a
    // real file and can fail only for its argument count.
    write_file(in_, atlas_table());
    std::vector<std::string> args;
    for (const std::string& name : GetParam()) args.push_back(dir_ + "/" + name);

    const ProgramResult result = run(args);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, usage_line);
    // The path meant for the output must not have been created, not even when three arguments were
    // given.
    EXPECT_EQ(folder_entries(dir_), std::set<std::string>{"subject.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentCounts, TractmergeUsage,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"subject.csv"},
                      std::vector<std::string>{"subject.csv", "combined.csv", "extra.csv"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
        // Gives Arguments0, Arguments1 and Arguments3; two cases of the same length would clash.
        return "Arguments" + std::to_string(info.param.size());
    });

struct FailureCase {
    const char* name;
    std::string input;   // written to the input path unless empty
    std::string output;  // below the work folder
    std::string out;     // after the reading line
    // Markers stand in for the paths because the cases are built before any fixture has made its
    // folder.
    std::string err;     // with {in} and {out} for the two paths
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Fills in the markers of a case once the paths are known: "cannot open '{in}'" with the input
// path "/t/a.csv" becomes "cannot open '/t/a.csv'". Text without markers comes back unchanged.
std::string with_paths(std::string text, const std::string& in, const std::string& out) {
    const std::vector<std::pair<std::string, std::string>> paths = {{"{in}", in}, {"{out}", out}};
    for (const auto& [marker, path] : paths) {
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            text.replace(at, marker.size(), path);
            // Goes on behind the inserted path. Searching from the same place again would loop
            // forever if the path itself contained the marker.
            at += path.size();
        }
    }
    return text;
}

class TractmergeFailure : public TractmergeExe,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TractmergeFailure, OneLineStatusOneAndNothingWritten) {
    const FailureCase& c = GetParam();
    // An empty string means that the file is missing, so this suite cannot express an input file
    // that is empty.
    if (!c.input.empty()) write_file(in_, c.input);
    fs::create_directory(dir_ + "/folder");
    const std::string out = dir_ + "/" + c.output;
    // Taken after the input and the folder are in place, so any difference later is the program's
    // doing.
    const std::set<std::string> before = folder_entries(dir_);

    const ProgramResult result = run({in_, out});

    EXPECT_EQ(result.status, 1);
    // The reading line is expected in every case; c.out adds the progress lines for runs that fail
    // only when the output is created.
    EXPECT_EQ(result.out, "Reading subject ROI file " + in_ + "\n" + with_paths(c.out, in_, out));
    EXPECT_EQ(result.err, with_paths(c.err, in_, out));
    EXPECT_EQ(folder_entries(dir_), before);
    EXPECT_TRUE(fs::is_empty(dir_ + "/folder"));
}

// A table of just the header is valid, so it takes the program through the whole plan and the
// failure comes at the output.
const std::string table_header_only = "Tract,Average,nVoxels\n";

// Failures while reading print neither the total nor a header warning, as the case without a
// header shows. With bare carriage returns the whole file is one line, which would otherwise be
// skipped as the header and leave no rows. In the last two cases the output's parent is absent in
// one and a regular file in the other, so the system gives different reasons.
INSTANTIATE_TEST_SUITE_P(
    Failures, TractmergeFailure,
    ::testing::Values(
        FailureCase{"InputMissing", "", "combined.csv", "",
                    "cannot open ROI table '{in}': No such file or directory\n"},
        FailureCase{"FormatError", "Tract,Average,nVoxels\nALIC-L,0.5\n", "combined.csv", "",
                    "Wrong table format. Only found 2 columns!\n"},
        FailureCase{"FormatErrorWithoutHeader", "ALIC-L,0.5,10\nALIC-R,0.25\n", "combined.csv", "",
                    "Wrong table format. Only found 2 columns!\n"},
        FailureCase{"CrLineEnds", "Tract,Average,nVoxels\rALIC-L,0.5,10\rALIC-R,0.25,30\r",
                    "combined.csv", "",
                    "cannot read ROI table '{in}': line 1 holds a carriage return inside the line "
                    "(CR line ends?)\n"},
        FailureCase{"OutputFolderMissing", table_header_only, "missing/combined.csv",
                    progress_lines(),
                    "Read a total of 1 labels\n" + no_component_problems("{in}") +
                        "cannot create ROI table '{out}': No such file or directory\n"},
        FailureCase{"OutputInsideAFile", table_header_only, "subject.csv/combined.csv",
                    progress_lines(),
                    "Read a total of 1 labels\n" + no_component_problems("{in}") +
                        "cannot create ROI table '{out}': Not a directory\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A folder as input stops the run before the plan starts, so neither progress lines nor an output
// file may appear.
TEST_F(TractmergeExe, InputFolderCannotBeRead) {
    const ProgramResult result = run({dir_, out_});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Reading subject ROI file " + dir_ + "\n");
    EXPECT_EQ(result.err, "cannot read ROI table '" + dir_ + "': Is a directory\n");
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(TractmergeExe, FormatErrorLeavesAnOldOutputAsItWas) {
    // The second line feed ends an empty line, which is a row of 0 columns.
    write_file(in_, "Tract,Average,nVoxels\nALIC-L,0.5,10\n\n");
    write_file(out_, "old table\n");

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Wrong table format. Only found 0 columns!\n");
    // The table is refused before the output path is touched, so the earlier result survives.
    EXPECT_EQ(read_file(out_), "old table\n");
}

TEST_F(TractmergeExe, OutputThatIsAFolderIsAnError) {
    write_file(in_, atlas_table());
    fs::create_directory(out_);

    const ProgramResult result = run({in_, out_});

    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> err = split_lines(result.err);
    // The full atlas table leaves no component missing, so just the total and the error remain.
    // The size has to be certain before err[1] is used.
    ASSERT_EQ(err.size(), 2u);
    EXPECT_EQ(err[1], "cannot write ROI table '" + out_ + "': Is a directory");
    // The folder is empty, and an ordinary remove call would delete an empty folder, so its
    // survival has to be checked as well as the message.
    EXPECT_TRUE(fs::is_directory(out_));
    EXPECT_TRUE(fs::is_empty(out_));
    EXPECT_EQ(folder_entries(dir_), (std::set<std::string>{"combined.csv", "subject.csv"}));
}

}  // namespace
