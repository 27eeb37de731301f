// The text of provenance.json for a run of fixed facts, member by member, and its times.
#include "provenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "utc_time.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

InputFile read_input(const std::string& role, const std::string& path, const std::string& file,
                     std::uint64_t size, char digit) {
    FileDigest digest;
    digest.size = size;
    digest.sha256 = std::string(64, digit);
    return {role, path, file, digest};
}

TEST(ProvenanceText, HoldsEveryMemberInItsOrder) {
    RunRecord run;
    run.command_line = {"skelvane_cohort_exe", "--lut",    "lut.txt",
                        "--subjects",          "list.txt", "b\"q"};
    run.started = system_clock::time_point(seconds(1797905405) + milliseconds(700));
    run.finished = run.started + seconds(64);
    run.shared_inputs = {read_input("look-up table", "lut.txt", "lut.txt", 1932, '1'),
                         read_input("skeleton", "sk", "sk.nii.gz", 584087, '2'),
                         read_input("atlas", "at.nii", "at.nii", 0, '3'),
                         read_input("subject list", "list.txt", "list.txt", 7, '4')};
    const std::vector<Subject> subjects{{"a.hdr", "a"}, {"b\"q", "b\"q"}};
    std::vector<SubjectOutcome> outcomes(2);
    outcomes[0].status = SubjectStatus::succeeded;
    outcomes[0].plan_problems = "left out\n";
    outcomes[0].image_files = {read_input("subject image", "a.hdr", "a.hdr", 348, 'a'),
                               read_input("subject image", "a.hdr", "a.img", 96, 'b')};
    outcomes[1].status = SubjectStatus::failed;
    outcomes[1].error = "cannot open image 'b\"q': it is a FIFO";
    InputFile unread{"subject image", "b\"q", "b\"q", {}};
    unread.digest.error = "cannot read subject image 'b\"q': it is a FIFO, not a regular file";
    outcomes[1].image_files = {unread};

    // One source line per line of the file, as it reads.
    // clang-format off
    const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), h4(64, '4'), ha(64, 'a'), hb(64, 'b');
    const std::string expected = std::string("{\n") +
        "  \"program\": \"skelvane_cohort_exe\",\n"
        "  \"version\": \"" SKELVANE_VERSION "\",\n"
        "  \"command_line\": [\n"
        "    \"skelvane_cohort_exe\",\n"
        "    \"--lut\",\n"
        "    \"lut.txt\",\n"
        "    \"--subjects\",\n"
        "    \"list.txt\",\n"
        "    \"b\\\"q\"\n"
        "  ],\n"
        "  \"started\": \"2026-12-22T02:10:05Z\",\n"
        "  \"finished\": \"2026-12-22T02:11:09Z\",\n"
        "  \"inputs\": [\n"
        "    {\n"
        "      \"role\": \"look-up table\",\n"
        "      \"path\": \"lut.txt\",\n"
        "      \"file\": \"lut.txt\",\n"
        "      \"size\": 1932,\n"
        "      \"sha256\": \"" + h1 + "\"\n"
        "    },\n"
        "    {\n"
        "      \"role\": \"skeleton\",\n"
        "      \"path\": \"sk\",\n"
        "      \"file\": \"sk.nii.gz\",\n"
        "      \"size\": 584087,\n"
        "      \"sha256\": \"" + h2 + "\"\n"
        "    },\n"
        "    {\n"
        "      \"role\": \"atlas\",\n"
        "      \"path\": \"at.nii\",\n"
        "      \"file\": \"at.nii\",\n"
        "      \"size\": 0,\n"
        "      \"sha256\": \"" + h3 + "\"\n"
        "    },\n"
        "    {\n"
        "      \"role\": \"subject list\",\n"
        "      \"path\": \"list.txt\",\n"
        "      \"file\": \"list.txt\",\n"
        "      \"size\": 7,\n"
        "      \"sha256\": \"" + h4 + "\"\n"
        "    },\n"
        "    {\n"
        "      \"role\": \"subject image\",\n"
        "      \"path\": \"a.hdr\",\n"
        "      \"file\": \"a.hdr\",\n"
        "      \"size\": 348,\n"
        "      \"sha256\": \"" + ha + "\"\n"
        "    },\n"
        "    {\n"
        "      \"role\": \"subject image\",\n"
        "      \"path\": \"a.hdr\",\n"
        "      \"file\": \"a.img\",\n"
        "      \"size\": 96,\n"
        "      \"sha256\": \"" + hb + "\"\n"
        "    },\n"
        "    {\n"
        "      \"role\": \"subject image\",\n"
        "      \"path\": \"b\\\"q\",\n"
        "      \"file\": \"b\\\"q\",\n"
        "      \"size\": null,\n"
        "      \"sha256\": null,\n"
        "      \"error\": \"cannot read subject image 'b\\\"q': it is a FIFO, not a regular file\"\n"
        "    }\n"
        "  ],\n"
        "  \"subjects\": [\n"
        "    {\n"
        "      \"id\": \"a\",\n"
        "      \"image\": \"a.hdr\",\n"
        "      \"status\": \"succeeded\"\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"b\\\"q\",\n"
        "      \"image\": \"b\\\"q\",\n"
        "      \"status\": \"failed\",\n"
        "      \"reason\": \"cannot open image 'b\\\"q': it is a FIFO\"\n"
        "    }\n"
        "  ],\n"
        "  \"summary\": {\n"
        "    \"succeeded\": 1,\n"
        "    \"failed\": 1\n"
        "  }\n"
        "}\n";
    // clang-format on
    EXPECT_EQ(provenance_text(run, subjects, outcomes), expected);
}

struct TimeCase {
    const char* name;
    system_clock::duration since_epoch;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class UtcTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTest, IsIso8601ToTheSecond) {
    EXPECT_EQ(utc_time_text(system_clock::time_point(GetParam().since_epoch)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimeTest,
    ::testing::Values(TimeCase{"Epoch", seconds(0), "1970-01-01T00:00:00Z"},
                      TimeCase{"LeapDayLastMoment", seconds(951868799) + milliseconds(999),
                               "2000-02-29T23:59:59Z"},
                      TimeCase{"Example", seconds(1797905405), "2026-12-22T02:10:05Z"},
                      TimeCase{"BeforeTheEpochTruncatesDownward", -milliseconds(1),
                               "1969-12-31T23:59:59Z"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

}  // namespace
