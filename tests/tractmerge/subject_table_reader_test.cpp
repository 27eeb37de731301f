#include "subject_table_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "run_error.h"
#include "run_program.h"
#include "temp_folder.h"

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

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

void PrintTo(const FormatErrorCase& c, std::ostream* os) { *os << c.name; }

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

    const TempFolder temp_{"reader"};
    const std::string dir_ = temp_.path();
    RoiMaps maps_;
    std::ostringstream warnings_;  // the header warnings have a test of their own
};

class ReadsTable : public TableFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadsTable, StoresEveryRowInBothMapsAndCountsTheLines) {
    const ReadCase& c = GetParam();
    const std::string path = table_with(c.content);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    map_individual_file(path, maps_.averages, maps_.voxel_counts, warnings_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();

    LabelValues averages;
    LabelValues voxel_counts;
    for (const Row& row : c.expected) {
        averages[row.label] = row.average;
        voxel_counts[row.label] = row.n_voxels;
    }
    EXPECT_EQ(maps_.averages, averages);
    EXPECT_EQ(maps_.voxel_counts, voxel_counts);
    EXPECT_EQ(out, "Reading subject ROI file " + path + "\n");
    EXPECT_EQ(err, "Read a total of " + std::to_string(c.lines_handled) + " labels\n");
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

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        // A refused table warns of nothing, its header included.
        map_individual_file(path, maps_.averages, maps_.voxel_counts, std::cerr);
        ADD_FAILURE() << "the table was accepted";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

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
        return std::string(info.param.name);
    });

struct HeaderCase {
    const char* name;
    std::string content;
    std::string line_one;  // as the warning shows it; empty: no warning
    int lines_handled;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderWarning : public TableFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderWarning, LineOneIsSkippedAndToldWhenItIsNotTheHeader) {
    const HeaderCase& c = GetParam();
    const std::string path = table_with(c.content);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    map_individual_file(path, maps_.averages, maps_.voxel_counts, std::cerr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "Reading subject ROI file " + path + "\n");
    const std::string warning = c.line_one.empty()
                                    ? ""
                                    : "warning: ROI table '" + path +
                                          "': line 1 is skipped as the header, but it is " +
                                          c.line_one + ", not 'Tract,Average,nVoxels'\n";
    EXPECT_EQ(err, warning + "Read a total of " + std::to_string(c.lines_handled) + " labels\n");
    EXPECT_EQ(maps_.averages, (LabelValues{{"ACR", 0.5f}}));
}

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
    for (const std::string content : {"Tract,Average,nVoxels", "Tract,Average,nVoxels\r", ""}) {
        const std::string path = table_with(content);
        std::ostringstream warnings;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        map_individual_file(path, maps_.averages, maps_.voxel_counts, warnings);
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(warnings.str(), "") << content;
    }
    EXPECT_TRUE(maps_.averages.empty());
}

TEST_F(TableFileTest, KeepsWhatTheMapsAlreadyHeld) {
    maps_.averages["AverageFA"] = 0.5f;
    maps_.voxel_counts["AverageFA"] = 9.0f;
    const std::string path = table_with("h\nACR,0.25,12\n");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    map_individual_file(path, maps_.averages, maps_.voxel_counts, warnings_);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(maps_.averages, (LabelValues{{"ACR", 0.25f}, {"AverageFA", 0.5f}}));
    EXPECT_EQ(maps_.voxel_counts, (LabelValues{{"ACR", 12.0f}, {"AverageFA", 9.0f}}));
}

TEST_F(TableFileTest, MissingFileCannotBeOpened) {
    const std::string path = dir_ + "/absent.csv";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        map_individual_file(path, maps_.averages, maps_.voxel_counts, std::cerr);
        ADD_FAILURE() << "a missing table was read";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open ROI table '" + path + "': No such file or directory");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Reading subject ROI file " + path + "\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(maps_.averages.empty());
}

TEST_F(TableFileTest, FolderCannotBeRead) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        map_individual_file(dir_, maps_.averages, maps_.voxel_counts, std::cerr);
        ADD_FAILURE() << "a folder was read as a table";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read ROI table '" + dir_ + "': Is a directory");
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
