/*
 * Checks how the tract library turns an ROI table into rows, both from a file and from text in
 * memory. The file tests write a small table into a temporary folder and call read(), which hands
 * it to tracts::map_individual_file and gathers the two streams in progress_ and report_. The
 * parameterized suites pair a table's text with the rows, the error message or the header warning
 * that it must give. Neither the maps nor the streams are cleared by read(), so a test that reads
 * more than once has to allow for what earlier reads left.
 */
#include "tracts/subject_table_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "console_report.h"
#include "run_error_text.h"
#include "run_program.h"
#include "temp_folder.h"

// Rows compare by their numbers, which the library itself never needs to do.
static bool operator==(const RoiStat& a, const RoiStat& b) {
    // The comparison is exact, so an expected value has to be the very float that the parsed text
    // gives. A NaN is unequal even to itself, so a row that holds one cannot be checked this way.
    return a.mean == b.mean && a.n_voxels == b.n_voxels;
}

// Like the operator above, this stands outside the unnamed namespace, because gtest finds it by
// argument-dependent lookup on RoiStat.
static void PrintTo(const RoiStat& stat, std::ostream* os) {
    *os << "{" << stat.mean << ", " << stat.n_voxels << "}";
}

namespace {

struct Row {
    std::string label;
    float average;
    float n_voxels;
};

struct ReadCase {
    const char* name;
    std::string content;
    std::vector<Row> expected;
    int lines_handled;
};

struct FormatErrorCase {
    const char* name;
    std::string content;
    std::string message;
};

// Without this overload gtest would describe a failing parameter by the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

void PrintTo(const FormatErrorCase& c, std::ostream* os) { *os << c.name; }

// Row k carries k in both its label and its voxel count, so data_rows(2) is "R0,0.5,0" and
// "R1,0.5,1", and a lost or swapped row shows up in the comparison. expected_data_rows must follow
// the same formula.
std::string data_rows(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += "R" + std::to_string(k) + ",0.5," + std::to_string(k) + "\n";
    }
    return text;
}

std::vector<Row> expected_data_rows(int count) {
    std::vector<Row> rows;
    for (int k = 0; k < count; ++k) rows.push_back({"R" + std::to_string(k), 0.5f, float(k)});
    return rows;
}

class TableFileTest : public ::testing::Test {
  protected:
    std::string table_with(const std::string& content) {
        const std::string path = dir_ + "/subject.csv";
        write_file(path, content);
        return path;
    }

    // Reads the table at `path` into maps_, its lines into progress_ and report_; the library
    // itself prints nothing.
    void read(const std::string& path) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both paths have to end the capture: gtest allows one capturer per stream, so one left
        // open by a throwing read would abort the next read. The exception is passed on because
        // the callers check its message.
        try {
            TractmergeConsole console(progress_, report_);
            tracts::map_individual_file(path, maps_, console);
        } catch (...) {
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
            throw;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }

    const TempFolder temp_{"reader"};
    // Members are initialized in the order of their declaration, so temp_ has to stay above dir_.
    const std::string dir_ = temp_.path();
    RoiMaps maps_;
    std::ostringstream progress_;  // the program's standard output
    std::ostringstream report_;    // its standard error
};

class ReadsTable : public TableFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadsTable, StoresEveryRowInBothMapsAndCountsTheLines) {
    const ReadCase& c = GetParam();
    const std::string path = table_with(c.content);

    read(path);

    RoiMaps expected;
    for (const Row& row : c.expected) expected[row.label] = RoiStat{row.average, row.n_voxels};
    EXPECT_EQ(maps_, expected);
    EXPECT_EQ(progress_.str(), "Reading subject ROI file " + path + "\n");
    // The header warnings before it have a test of their own.
    const std::vector<std::string> report = split_lines(report_.str());
    // back() on an empty vector is undefined, so a missing report has to end the test here.
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), "Read a total of " + std::to_string(c.lines_handled) + " labels");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ReadsTable,
    ::testing::Values(
        ReadCase{"EmptyFile", "", {}, 0}, ReadCase{"HeaderOnly", "Tract,Average,nVoxels\n", {}, 1},
        ReadCase{"HeaderOfOtherText", "anything at all\nACR,0.5,12\n", {{"ACR", 0.5f, 12}}, 2},
        ReadCase{"EmptyFirstLine", "\nACR,0.5,12\n", {{"ACR", 0.5f, 12}}, 2},
        ReadCase{"FirstLineDataRowIsLost", "GCC,0.7,5\nACR,0.5,12\n", {{"ACR", 0.5f, 12}}, 2},
        ReadCase{"CrLfLineEnds",
                 "Tract,Average,nVoxels\r\nACR,0.5,12\r\nBCC,0.25,3\r\n",
                 {{"ACR", 0.5f, 12}, {"BCC", 0.25f, 3}},
                 3},
        ReadCase{"EmptyCellShiftsLaterCellsLeft", "h\nLabel,,0.5,120\n", {{"Label", 0.5f, 120}}, 2},
        ReadCase{"FieldsAfterTheThirdIgnored", "h\nACR,0.5,12,7,extra,9\n", {{"ACR", 0.5f, 12}}, 2},
        ReadCase{"RepeatedLabelTakesTheLaterRow",
                 "h\nACR,0.5,12\nBCC,0.125,1\nACR,0.25,30\n",
                 {{"ACR", 0.25f, 30}, {"BCC", 0.125f, 1}},
                 4},
        ReadCase{"LastLineWithoutLineFeed",
                 "h\nACR,0.5,12\nBCC,0.25,3",
                 {{"ACR", 0.5f, 12}, {"BCC", 0.25f, 3}},
                 3},
        ReadCase{"BlanksAroundLabelKept", "h\n ACR ,0.5,12\n", {{" ACR ", 0.5f, 12}}, 2},
        ReadCase{"NumbersReadAsTheirLeadingPart",
                 "h\nACR,abc,12xyz\nBCC, 1e3abc,0x10\nCC,-2.5e-1,+7.\n",
                 {{"ACR", 0.0f, 12}, {"BCC", 1000.0f, 16}, {"CC", -0.25f, 7}},
                 4},
        ReadCase{"NumbersNarrowedToFloat",
                 "h\nACR,0.1,1234567\nBCC,0.45234567,1.23457e+06\n",
                 {{"ACR", 0.1f, 1234567.0f}, {"BCC", 0.45234567f, 1234570.0f}},
                 3},
        ReadCase{"SeventyFiveRowsAllRead", "h\n" + data_rows(75), expected_data_rows(75), 76}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

class RejectsTable : public TableFileTest, public ::testing::WithParamInterface<FormatErrorCase> {};

TEST_P(RejectsTable, RowWithFewerThanThreeFieldsEndsTheRun) {
    const FormatErrorCase& c = GetParam();
    const std::string path = table_with(c.content);

    try {
        read(path);
        ADD_FAILURE() << "the table was accepted";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
    // A refused table warns of nothing, its header included.
    EXPECT_EQ(report_.str(), "");
}

// The number in the message counts the cells that are not empty: ",,," gives 0 and "Label,,120"
// gives 2. A line holding just a carriage return gives 1, unlike a blank line, which gives 0. "R75
// 0.5 3" has no comma and is therefore a single cell, and it must be refused even after 75 good
// rows.
INSTANTIATE_TEST_SUITE_P(
    Tables, RejectsTable,
    ::testing::Values(
        FormatErrorCase{"BlankLine", "h\nACR,0.5,12\n\nBCC,1,2\n",
                        "Wrong table format. Only found 0 columns!"},
        FormatErrorCase{"CarriageReturnOnlyLine", "h\r\nACR,0.5,12\r\n\r\n",
                        "Wrong table format. Only found 1 columns!"},
        FormatErrorCase{"CommasOnly", "h\n,,,\n", "Wrong table format. Only found 0 columns!"},
        FormatErrorCase{"TwoFields", "h\nLabel,0.5\n", "Wrong table format. Only found 2 columns!"},
        FormatErrorCase{"EmptyCellLeavesTwoFields", "h\nLabel,,120\n",
                        "Wrong table format. Only found 2 columns!"},
        FormatErrorCase{"MalformedRowAfterTheSeventieth", "h\n" + data_rows(75) + "R75 0.5 3\n",
                        "Wrong table format. Only found 1 columns!"}),
    [](const ::testing::TestParamInfo<FormatErrorCase>& info) {
        // gtest builds the test's name from this, so each case name must be unique in its suite
        // and hold only letters, digits and underscores.
        return std::string(info.param.name);
    });

struct HeaderCase {
    const char* name;
    std::string content;
    // The single quotes are part of the value here. That keeps an empty first line, shown as '' in
    // the warning, apart from the empty string that stands for no warning.
    std::string line_one;  // as the warning shows it; empty: no warning
    int lines_handled;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderWarning : public TableFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderWarning, LineOneIsSkippedAndToldWhenItIsNotTheHeader) {
    const HeaderCase& c = GetParam();
    const std::string path = table_with(c.content);

    read(path);

    EXPECT_EQ(progress_.str(), "Reading subject ROI file " + path + "\n");
    const std::string warning = c.line_one.empty()
                                    ? ""
                                    : "warning: ROI table '" + path +
                                          "': line 1 is skipped as the header, but it is " +
                                          c.line_one + ", not 'Tract,Average,nVoxels'\n";
    // The whole report is compared, so a second warning, or one that comes after the total, fails
    // too.
    EXPECT_EQ(report_.str(),
              warning + "Read a total of " + std::to_string(c.lines_handled) + " labels\n");
    EXPECT_EQ(maps_, (RoiMaps{{"ACR", {0.5f, 12.0f}}}));
}

// A byte order mark or a carriage return at the line's end does not make the header a foreign one,
// but a change of case, a trailing blank or a fourth column does. The warning shows the line
// without its carriage return. In the byte order mark case the \xBF escape ends at the "T" only
// because that is no hex digit; a letter from A to F there would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Tables, HeaderWarning,
    ::testing::Values(
        HeaderCase{"Header", "Tract,Average,nVoxels\nACR,0.5,12\n", "", 2},
        HeaderCase{"CrLfHeader", "Tract,Average,nVoxels\r\nACR,0.5,12\r\n", "", 2},
        HeaderCase{"ByteOrderMarkBeforeTheHeader",
                   "\xEF\xBB\xBFTract,Average,nVoxels\nACR,0.5,12\n", "", 2},
        HeaderCase{"DataRowFirst", "GCC,0.7,5\nACR,0.5,12\n", "'GCC,0.7,5'", 2},
        HeaderCase{"DataRowFirstCrLf", "GCC,0.7,5\r\nACR,0.5,12\r\n", "'GCC,0.7,5'", 2},
        HeaderCase{"EmptyFirstLine", "\nACR,0.5,12\n", "''", 2},
        HeaderCase{"LowerCaseHeader", "tract,average,nvoxels\nACR,0.5,12\n",
                   "'tract,average,nvoxels'", 2},
        HeaderCase{"HeaderWithATrailingBlank", "Tract,Average,nVoxels \nACR,0.5,12\n",
                   "'Tract,Average,nVoxels '", 2},
        HeaderCase{"HeaderWithAFourthColumn", "Tract,Average,nVoxels,SD\nACR,0.5,12\n",
                   "'Tract,Average,nVoxels,SD'", 2}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(TableFileTest, AHeaderAloneOrNoLineAtAllIsNoWarning) {
    for (const auto& [content, lines] :
         {std::pair{"Tract,Average,nVoxels", 1}, std::pair{"Tract,Average,nVoxels\r", 1},
          std::pair{"", 0}}) {
        // The stream gathers text over all three reads, so without this the second comparison
        // would see two totals.
        report_.str("");
        read(table_with(content));
        EXPECT_EQ(report_.str(), "Read a total of " + std::to_string(lines) + " labels\n")
            << content;
    }
    // The maps are not cleared in the loop, so one check at the end covers all three tables.
    EXPECT_TRUE(maps_.empty());
}

// Reading adds to the maps instead of starting them afresh, so a row put there beforehand must
// survive next to the new one.
TEST_F(TableFileTest, KeepsWhatTheMapsAlreadyHeld) {
    maps_["AverageFA"] = RoiStat{0.5f, 9.0f};
    const std::string path = table_with("h\nACR,0.25,12\n");

    read(path);

    EXPECT_EQ(maps_, (RoiMaps{{"ACR", {0.25f, 12.0f}}, {"AverageFA", {0.5f, 9.0f}}}));
}

// A cohort combines its tables by row position, so every row counts, a repeated label too.
TEST(RowStats, AreEveryDataRowsNumbersInRowOrder) {
    // The two ACR rows must both come back, as elements 0 and 2, where a map would keep one. The
    // text also mixes in a carriage return and a last line without a line feed.
    const std::vector<RoiStat> rows =
        tracts::read_row_stats("anything\nACR,0.5,12\nBCC,0.125,1e+06\nACR,-0.25,30\r\nCC,nan,0");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (RoiStat{0.5f, 12.0f}));
    EXPECT_EQ(rows[1], (RoiStat{0.125f, 1000000.0f}));
    EXPECT_EQ(rows[2], (RoiStat{-0.25f, 30.0f}));
    EXPECT_TRUE(std::isnan(rows[3].mean));
    EXPECT_EQ(rows[3].n_voxels, 0.0f);
    EXPECT_TRUE(tracts::read_row_stats("Tract,Average,nVoxels\n").empty());
    EXPECT_EQ(run_error_text([] { tracts::read_row_stats("h\nACR,0.5\n"); }),
              "Wrong table format. Only found 2 columns!");
}

TEST_F(TableFileTest, MissingFileCannotBeOpened) {
    const std::string path = dir_ + "/absent.csv";
    try {
        read(path);
        ADD_FAILURE() << "a missing table was read";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open ROI table '" + path + "': No such file or directory");
    }
    // The reading line is written before the file is opened, so it appears even when the opening
    // fails.
    EXPECT_EQ(progress_.str(), "Reading subject ROI file " + path + "\n");
    EXPECT_EQ(report_.str(), "");
    EXPECT_TRUE(maps_.empty());
}

TEST_F(TableFileTest, FolderCannotBeRead) {
    try {
        read(dir_);
        ADD_FAILURE() << "a folder was read as a table";
    } catch (const RunError& error) {
        // The message says "read" where a missing file gives "open": on Linux a folder can be
        // opened for reading, and only the read itself fails.
        EXPECT_EQ(std::string(error.what()),
                  "cannot read ROI table '" + dir_ + "': Is a directory");
    }
    EXPECT_EQ(report_.str(), "");
}

}  // namespace
