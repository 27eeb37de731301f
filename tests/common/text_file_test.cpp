#include "common/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/regular_file.h"
#include "run_error_text.h"
#include "run_program.h"
#include "socket_file.h"
#include "temp_folder.h"
#include "xorshift.h"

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

// Lines of letters that repeat with no short period, so that a block read twice or lost shows.
std::string varied_lines(std::size_t bytes) {
    std::string text(bytes, '\n');
    Xorshift32 numbers;
    for (std::size_t k = 0; k < bytes; ++k) {
        const std::uint32_t number = numbers.next();
        if (k % 64 != 63) text[k] = static_cast<char>('a' + number % 26);
    }
    return text;
}

enum class Source { pipe, fifo_written_at_once, fifo_written_after_the_open };

const char* const source_names[] = {"Pipe", "FifoWrittenAtOnce", "FifoWrittenAfterTheOpen"};

void PrintTo(Source source, std::ostream* out) { *out << source_names[static_cast<int>(source)]; }

struct PipedCase {
    const char* name;
    std::function<std::string()> content;
    const char* fault;  // after "cannot read look-up table '<path>': "; empty: read whole
};

void PrintTo(const PipedCase& c, std::ostream* out) { *out << c.name; }

class PipedTextTest : public ::testing::TestWithParam<std::tuple<Source, PipedCase>> {
  protected:
    std::unique_ptr<PipeFeeder> feed(const std::string& content) {
        const Source source = std::get<0>(GetParam());
        if (source == Source::pipe) return std::make_unique<PipeFeeder>(content);
        const std::string fifo = temp_.path() + "/table.fifo";
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo);
        return std::make_unique<PipeFeeder>(fifo, content,
                                            source == Source::fifo_written_at_once
                                                ? PipeFeeder::Start::at_once
                                                : PipeFeeder::Start::after_reader_opens);
    }

    const TempFolder temp_{"piped-text"};
};

std::string piped_case_name(const ::testing::TestParamInfo<std::tuple<Source, PipedCase>>& info) {
    return std::string(source_names[static_cast<int>(std::get<0>(info.param))]) +
           std::get<1>(info.param).name;
}

// A pipe holds 64 KiB: a larger table comes in pieces, each waited for.
TEST_P(PipedTextTest, IsReadLikeAFileUpToTheLimit) {
    const PipedCase& c = std::get<1>(GetParam());
    const std::string content = c.content();
    const std::unique_ptr<PipeFeeder> feeder = feed(content);
    std::string read;
    const std::string failure =
        run_error_text([&] { read = read_text_file(feeder->path(), "look-up table"); });
    if (*c.fault == '\0') {
        EXPECT_EQ(failure, "no error");
        EXPECT_EQ(read.size(), content.size());
        EXPECT_TRUE(read == content);
    } else {
        EXPECT_EQ(failure, "cannot read look-up table '" + feeder->path() + "': " + c.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, PipedTextTest,
    ::testing::Combine(
        ::testing::Values(Source::pipe, Source::fifo_written_at_once,
                          Source::fifo_written_after_the_open),
        ::testing::Values(
            PipedCase{"Table", [] { return std::string("1\tLeft\tx\n2\tRight\tx\n"); }, ""},
            PipedCase{"SixteenTimesWhatThePipeHolds", [] { return varied_lines(1 << 20); }, ""},
            PipedCase{"AsLargeAsATableMayBe", [] { return varied_lines(max_text_file_bytes); }, ""},
            PipedCase{"OneByteTooMany", [] { return varied_lines(max_text_file_bytes + 1); },
                      "it holds more than the 67108864 bytes a table may have"},
            PipedCase{"NothingWritten", [] { return std::string(); },
                      "it is a FIFO that gave no bytes: no process wrote into it"})),
    piped_case_name);

}  // namespace

namespace {

struct OwnRecordCase {
    const char* name;
    // Makes what is at `path`; false when the case cannot be made here (GTEST_SKIP).
    std::function<bool(const std::string& path)> plant;
    bool refused;
    const char* result;  // the reason refused, or the content read ("none": nothing there)
};

void PrintTo(const OwnRecordCase& c, std::ostream* os) { *os << c.name; }

class OwnRecordTest : public ::testing::TestWithParam<OwnRecordCase> {};

// Each case must end at once: a FIFO or a device that were opened to be read would hold the
// test until ctest's timeout.
TEST_P(OwnRecordTest, IsReadOnlyFromTheCallersOwnRegularFile) {
    const TempFolder temp("own-record");
    const std::string path = temp.path() + "/record.json";
    if (!GetParam().plant(path))
        GTEST_SKIP() << "the case cannot be made here: only root gives a file to another user";
    const FileDescriptor folder(::open(temp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.fd, 0);
    std::optional<std::string> text;
    const std::string error = run_error_text(
        [&] { text = read_own_record(folder.fd, "record.json", path, "run journal", true); });
    if (GetParam().refused) {
        EXPECT_EQ(error, "cannot read run journal '" + path + "': " + GetParam().result);
    } else {
        EXPECT_EQ(error, "no error");
        EXPECT_EQ(text.value_or("none"), GetParam().result);
    }
}

bool link_to(const std::string& target, const std::string& path) {
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnRecordTest,
    ::testing::Values(
        OwnRecordCase{"RegularFile",
                      [](const std::string& p) {
                          write_file(p, "{}\n");
                          return true;
                      },
                      false, "{}\n"},
        OwnRecordCase{"NothingThere", [](const std::string&) { return true; }, false, "none"},
        OwnRecordCase{"Fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
                      true, "it is a FIFO, not a regular file"},
        OwnRecordCase{"Folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; },
                      true, "it is a directory, not a regular file"},
        OwnRecordCase{"Socket", make_socket, true, "it is a socket, not a regular file"},
        OwnRecordCase{"LinkToDevZero", [](const std::string& p) { return link_to("/dev/zero", p); },
                      true, "it is a symbolic link"},
        OwnRecordCase{"LinkToARegularFile",
                      [](const std::string& p) {
                          write_file(p + ".real", "{}\n");
                          return link_to(p + ".real", p);
                      },
                      true, "it is a symbolic link"},
        OwnRecordCase{"AnotherUsersFile",
                      [](const std::string& p) {
                          write_file(p, "{}\n");
                          return ::geteuid() == 0 && ::chown(p.c_str(), 4242, 4242) == 0;
                      },
                      true, "it belongs to another user (uid 4242)"},
        // A sparse file: its size costs no disk.
        OwnRecordCase{"LargerThanATableMayBe",
                      [](const std::string& p) {
                          write_file(p, "");
                          return ::truncate(p.c_str(), (std::int64_t{64} << 20) + 1) == 0;
                      },
                      true, "it holds more than the 67108864 bytes a table may have"}),
    [](const ::testing::TestParamInfo<OwnRecordCase>& info) { return info.param.name; });

}  // namespace
