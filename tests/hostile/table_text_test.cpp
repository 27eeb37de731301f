#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "run_error.h"
#include "run_error_text.h"
#include "run_program.h"
#include "temp_folder.h"
#include "text_file.h"

namespace {

struct TextCase {
    const char* name;
    std::string content;
    std::string fault;  // after "cannot read ROI table '<path>': "; empty: read as it is
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TableTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TableTextTest, RefusesWhatIsNoTextTable) {
    const TextCase& c = GetParam();
    const TempFolder temp("table-text");
    const std::string path = temp.path() + "/table.csv";
    write_file(path, c.content);
    std::string outcome;
    try {
        outcome = read_table_text(path, "ROI table") == c.content ? "" : "content changed";
    } catch (const RunError& error) {
        outcome = error.what();
    }
    EXPECT_EQ(outcome, c.fault.empty() ? "" : "cannot read ROI table '" + path + "': " + c.fault);
}

const std::string longest_line(max_table_line_bytes, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, TableTextTest,
    ::testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"CarriageReturnsAndHighBytes", "a,\xe9\r\nb\r\n", ""},
        TextCase{"LongestLine", longest_line + "\n" + longest_line, ""},
        TextCase{"LineOneByteTooLong", "h\n" + longest_line + "b\n",
                 "line 2 is 65537 bytes long, more than the 65536 a table line may have"},
        TextCase{"LastLineTooLongWithoutLineFeed", "h\n\n" + longest_line + "bc",
                 "line 3 is 65538 bytes long, more than the 65536 a table line may have"},
        TextCase{"NulInTheLastLine", std::string("h\nA,1,2\nB,1,\0", 13),
                 "line 3 holds a NUL byte, so this is no text table"},
        TextCase{"NulBeforeALongLine", std::string("\0\n", 2) + longest_line + "b",
                 "line 1 holds a NUL byte, so this is no text table"},
        TextCase{"CarriageReturnAtTheVeryEnd", "h\r\nA,1,2\r", ""},
        TextCase{"LineOfACarriageReturnAlone", "h\n\r\n\r", ""},
        TextCase{"CrLineEnds", "h\rA,1,2\rB,1,2\r",
                 "line 1 holds a carriage return inside the line (CR line ends?)"},
        TextCase{"CarriageReturnFirst", "\rh\n",
                 "line 1 holds a carriage return inside the line (CR line ends?)"},
        TextCase{"CrLineEndsAfterALineFeed", "h\nA,1,2\rB,1,2\r",
                 "line 2 holds a carriage return inside the line (CR line ends?)"},
        TextCase{"TwoCarriageReturnsBeforeTheLineFeed", "h\r\nA,1,2\r\r\n",
                 "line 2 holds a carriage return inside the line (CR line ends?)"},
        TextCase{"CrLineEndsToldBeforeTheLength", "h\r" + longest_line,
                 "line 1 holds a carriage return inside the line (CR line ends?)"},
        TextCase{"NulToldBeforeACarriageReturn", std::string("a\rb\0\n", 5),
                 "line 1 holds a NUL byte, so this is no text table"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

std::string failure_of(const std::string& path) {
    return run_error_text([&] { read_table_text(path, "look-up table"); });
}

TEST(TableText, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
    const TempFolder temp("table-text");
    const std::string folder = temp.path();
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(failure_of(fifo),
              "cannot open look-up table '" + fifo + "': it is a FIFO, not a regular file");
    EXPECT_EQ(failure_of("/dev/zero"),
              "cannot open look-up table '/dev/zero': it is a character device, not a regular "
              "file");
    EXPECT_EQ(failure_of(folder), "cannot read look-up table '" + folder + "': Is a directory");
}

}  // namespace
