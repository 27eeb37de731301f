#include "text_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "run_error_text.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }

class TextLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TextLinesTest, SplitsAtLineFeedsLikeALineReader) {
    EXPECT_EQ(text_lines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextLinesTest,
    ::testing::Values(LinesCase{"Empty", "", {}}, LinesCase{"OneEnded", "a\n", {"a"}},
                      LinesCase{"LastWithoutLineFeed", "a\nb", {"a", "b"}},
                      LinesCase{"BlankLastLine", "a\n\n", {"a", ""}},
                      LinesCase{"OnlyLineFeed", "\n", {""}},
                      LinesCase{"CarriageReturnsKept", "a\r\nb\r\n", {"a\r", "b\r"}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

struct MarkCase {
    const char* name;
    std::string content;
    std::string text;  // as read_table_text gives it
};

void PrintTo(const MarkCase& c, std::ostream* out) { *out << c.name; }

class ByteOrderMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ByteOrderMarkTest, OnlyAMarkThatBeginsTheFileIsDropped) {
    const TempFolder temp("text");
    const std::string folder = temp.path();
    write_file(folder + "/table.txt", GetParam().content);
    EXPECT_EQ(read_table_text(folder + "/table.txt", "look-up table"), GetParam().text);
}

const std::string mark = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Texts, ByteOrderMarkTest,
    ::testing::Values(MarkCase{"AtTheStart", mark + "1\tA\tx\n", "1\tA\tx\n"},
                      MarkCase{"MarkAlone", mark, ""},
                      MarkCase{"MarkAndALineFeed", mark + "\n", "\n"},
                      MarkCase{"OnlyTheFirstOfTwo", mark + mark + "a\n", mark + "a\n"},
                      MarkCase{"OnALaterLine", "a\n" + mark + "b\n", "a\n" + mark + "b\n"},
                      MarkCase{"PartOfAMark",
                               "\xEF\xBB"
                               "a\n",
                               "\xEF\xBB"
                               "a\n"},
                      MarkCase{"NoMark",
                               "\xBB\xBF\xEF"
                               "a",
                               "\xBB\xBF\xEF"
                               "a"}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

TEST(ReadTableText, LinesAreCountedAfterTheMark) {
    const TempFolder temp("text");
    const std::string folder = temp.path();
    const std::string path = folder + "/table.txt";
    write_file(path, mark + "\r1\tA\tx\n");
    EXPECT_EQ(run_error_text([&] { read_table_text(path, "look-up table"); }),
              "cannot read look-up table '" + path +
                  "': line 1 holds a carriage return inside the line (CR line ends?)");
    write_file(path, mark + std::string(max_table_line_bytes, 'a'));
    EXPECT_EQ(read_table_text(path, "look-up table"), std::string(max_table_line_bytes, 'a'));
}

std::string failure_text(const std::string& path) {
    return run_error_text([&] { read_text_file(path, "look-up table"); });
}

TEST(ReadTextFile, ReadsEveryByteAndReportsWhatCannotBeRead) {
    const TempFolder temp("text");
    const std::string folder = temp.path();
    const std::string content =
        std::string("1\tA\tx\n", 6) + std::string(3 << 20, 'x') + std::string("\0\n", 2);
    write_file(folder + "/big.txt", content);
    EXPECT_EQ(read_text_file(folder + "/big.txt", "look-up table"), content);
    EXPECT_EQ(failure_text(folder + "/missing.txt"),
              "cannot open look-up table '" + folder + "/missing.txt': No such file or directory");
    EXPECT_EQ(failure_text(folder), "cannot read look-up table '" + folder + "': Is a directory");
}

}  // namespace
