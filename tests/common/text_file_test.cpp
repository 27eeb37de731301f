#include "text_file.h"

#include <gtest/gtest.h>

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
