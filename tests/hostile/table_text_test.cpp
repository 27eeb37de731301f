/*
 * Checks which bytes read_table_text takes as table text and which kinds of file it refuses.
 * TableTextTest writes each text to a regular file and expects either the same bytes back or a
 * RunError with the whole message. SpecialFileTest and the memory test go through failure_of
 * instead, for paths that name a FIFO, a device, a terminal or a folder. Messages are compared
 * word for word, so a new wording or limit in the reader has to be carried over here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "common/run_error.h"
#include "common/text_file.h"
#include "memory_limits.h"
#include "run_error_text.h"
#include "run_program.h"
#include "socket_file.h"
#include "temp_folder.h"

namespace {

struct TextCase {
    const char* name;
    std::string content;
    std::string fault;  // after "cannot read ROI table '<path>': "; empty: read as it is
};

// Without a PrintTo gtest would dump the bytes of the struct when a case fails.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TableTextTest : public ::testing::TestWithParam<TextCase> {};

// One string holds each outcome: empty for unchanged bytes, "content changed" for altered ones,
// the error's text for a refusal. A case with an empty fault thus fails on an unexpected refusal
// as well as on a changed byte, and shows which it was.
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

// Contents with a NUL give their length, since a bare literal would end at the NUL: 13 is 2 for
// "h\n", 6 for "A,1,2\n", 4 for "B,1," and the NUL. A carriage return may stand right before a
// line feed or as the very last byte, so in "\r\r\n" the first one is the fault. Within one line a
// NUL is told before a carriage return, even one that stands earlier, and a carriage return before
// the length.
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

// The path comes from a function because the temporary folder and the terminal exist only while
// the test runs, not when the cases are listed.
struct SpecialCase {
    const char* name;
    // Makes the file in `folder`, or takes `terminal`, and returns its path.
    std::function<std::string(const std::string& folder, const PseudoTerminal& terminal)> make;
    const char* failure;  // with PATH for the path
};

void PrintTo(const SpecialCase& c, std::ostream* out) { *out << c.name; }

class SpecialFileTest : public ::testing::TestWithParam<SpecialCase> {};

// None of them may wait: a FIFO nobody writes into is read at once to its end, a terminal is
// not read, and a device without end is read only as far as a table may go.
TEST_P(SpecialFileTest, IsRefusedWithoutWaiting) {
    const SpecialCase& c = GetParam();
    const TempFolder temp("table-text");
    // Lives until the test ends, so that its path still names a terminal when failure_of reads it.
    const PseudoTerminal terminal;
    const std::string path = c.make(temp.path(), terminal);
    std::string expected = c.failure;
    // Fills in the first PATH only. Each failure text must hold one: otherwise find returns npos
    // and replace throws std::out_of_range.
    expected.replace(expected.find("PATH"), 4, path);
    EXPECT_EQ(failure_of(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialFileTest,
    ::testing::Values(
        SpecialCase{"FifoWithoutWriter",
                    [](const std::string& folder, const PseudoTerminal&) {
                        const std::string fifo = folder + "/fifo";
                        // Nobody opens this FIFO for writing, so an ordinary blocking open for
                        // reading would hang the test.
                        if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error(fifo);
                        return fifo;
                    },
                    "cannot read look-up table 'PATH': it is a FIFO that gave no bytes: no "
                    "process wrote into it"},
        SpecialCase{
            "DeviceWithoutBytes",
            [](const std::string&, const PseudoTerminal&) { return std::string("/dev/null"); },
            "cannot read look-up table 'PATH': it is a character device that gave no "
            "bytes"},
        SpecialCase{
            "DeviceWithoutEnd",
            [](const std::string&, const PseudoTerminal&) { return std::string("/dev/zero"); },
            "cannot read look-up table 'PATH': it holds more than the 67108864 bytes a "
            "table may have"},
        SpecialCase{
            "Terminal",
            [](const std::string&, const PseudoTerminal& terminal) { return terminal.path(); },
            "cannot open look-up table 'PATH': it is a terminal, not a file or a pipe"},
        SpecialCase{"Folder",
                    [](const std::string& folder, const PseudoTerminal&) { return folder; },
                    "cannot read look-up table 'PATH': Is a directory"}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// Twice a table's limit would hold the bytes a reader that grows its buffer past the limit
// keeps while it moves them.
TEST(TableText, ADeviceWithoutEndTakesNoMoreMemoryThanATableMay) {
    if (built_with_address_sanitizer) GTEST_SKIP() << address_sanitizer_skip_reason;
    // With 67108864 bytes as the table limit this allows 134217728. A buffer that doubles from 64
    // to 128 MiB would need 192 MiB while both copies exist, and so fail before the expected
    // message.
    EXPECT_EQ(
        run_with_memory_limit(2 * max_text_file_bytes, [] { return failure_of("/dev/zero"); }),
        "cannot read look-up table '/dev/zero': it holds more than the 67108864 bytes a table "
        "may have");
}

}  // namespace
