/*
 * Checks what a cohort run tells its user while it works: the progress text, when and how it is
 * shown, and the wording of single warnings. Output goes into a string stream through a
 * ConsoleReport, whose second argument picks plain text or a terminal. The progress tests keep the
 * order of a run: start_progress with the subject count, report_subject_done once per subject with
 * its message or an empty string, then finish_progress, and only then is the stream read. Timings
 * differ between runs, so those tests compare only the parts of a line that hold no measured
 * number.
 */
#include "running/cohort_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console_report.h"
#include "run_program.h"

namespace {

struct TextCase {
    std::size_t done, total;
    double elapsed;
    const char* text;
};

class ProgressTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressTextTest, ShowsDoneRateAndTimeLeft) {
    const TextCase& c = GetParam();
    EXPECT_EQ(progress_text(c.done, c.total, c.elapsed), c.text);
}

// The rate is done / elapsed and the time left (total - done) / rate: 12 subjects in 4 s make 3
// per second, and the other 52 need 17.3 s, shown as 17s. Halves go up (0.5 s becomes 1s, 12.5 s
// becomes 13s), and 19999 s are shown as 5h33m, without their 19 s. An elapsed time of 0 gives no
// rate to divide by, hence the last case.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressTextTest,
    ::testing::Values(TextCase{12, 64, 4.0, "12/64 subjects, 3 subjects/s, 17s left"},
                      TextCase{1, 3, 0.25, "1/3 subjects, 4 subjects/s, 1s left"},
                      TextCase{10, 1000, 30.0, "10/1000 subjects, 0.333 subjects/s, 49m30s left"},
                      TextCase{500, 1000, 2.0, "500/1000 subjects, 250 subjects/s, 2s left"},
                      TextCase{2500, 3000, 1.0, "2500/3000 subjects, 2500 subjects/s, 0s left"},
                      TextCase{1, 20000, 1.0, "1/20000 subjects, 1 subjects/s, 5h33m left"},
                      TextCase{64, 64, 12.5, "64/64 subjects, 5.12 subjects/s, done in 13s"},
                      TextCase{1, 2, 0.0, "1/2 subjects, 0 subjects/s, time left unknown"}));

TEST(ReportSubjectDone, PlainStreamGetsALineAboutEveryTenthAndTheMessages) {
    std::ostringstream out;
    ConsoleReport report(out, false);
    CohortProgress progress = start_progress(report, 25);
    for (int k = 1; k <= 25; ++k) {
        // The fifth subject is not one that is due a progress line, so its message has to come out
        // by itself, between the lines for 3 and 6.
        report_subject_done(progress, k == 5 ? "subject 's5': it failed\n" : "");
    }
    finish_progress(progress);
    const std::vector<std::string> lines = split_lines(out.str());
    std::vector<std::string> heads;
    // Cuts off the rate and the time left, which vary; the message holds no comma, so find gives
    // npos and substr keeps the whole line.
    for (const std::string& line : lines) heads.push_back(line.substr(0, line.find(',')));
    // A tenth of 25 is rounded up to 3 subjects; the last subject always gets its line.
    EXPECT_EQ(heads, (std::vector<std::string>{"3/25 subjects", "subject 's5': it failed",
                                               "6/25 subjects", "9/25 subjects", "12/25 subjects",
                                               "15/25 subjects", "18/25 subjects", "21/25 subjects",
                                               "24/25 subjects", "25/25 subjects"}));
    EXPECT_NE(lines.back().find(" subjects/s, done in "), std::string::npos) << lines.back();
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST(ReportSubjectDone, TerminalRedrawsOneLineAndClearsItForMessages) {
    std::ostringstream out;
    ConsoleReport report(out, true);
    CohortProgress progress = start_progress(report, 3);
    report_subject_done(progress, "");
    report_subject_done(progress, "subject 's2': it failed\n");
    report_subject_done(progress, "");
    finish_progress(progress);
    const std::string text = out.str();
    const std::string clear = "\033[K";
    // A carriage return starts each redraw, so cutting there gives five parts: nothing, the line
    // for 1, the cleared line with the message, and the lines for 2 and 3.
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (std::string::size_type at = text.find('\r'); at != std::string::npos;
         at = text.find('\r', start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    ASSERT_EQ(parts.size(), 5u) << text;
    EXPECT_EQ(parts[0], "");
    EXPECT_EQ(parts[1].substr(0, 14), "1/3 subjects, ");
    EXPECT_EQ(parts[1].substr(parts[1].size() - clear.size()), clear);
    EXPECT_EQ(parts[2], clear + "subject 's2': it failed\n");
    EXPECT_EQ(parts[3].substr(0, 14), "2/3 subjects, ");
    EXPECT_EQ(parts[4].substr(0, 14), "3/3 subjects, ");
    EXPECT_NE(parts[4].find("done in"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // One newline ends the message and one the finished progress line; a redraw must not add
    // another.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

struct ConsoleCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas of the cases capture nothing.
    void (*tell)(ConsoleReport&);
    const char* text;
};

// googletest finds this by argument-dependent lookup and names the case in its output instead of
// dumping its bytes.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleWords : public ::testing::TestWithParam<ConsoleCase> {};

// The lines that no run of the program in these tests comes to, each a warning of its own.
TEST_P(ConsoleWords, TellsEachKindOnALineOfItsOwn) {
    std::ostringstream out;
    ConsoleReport report(out, false);
    GetParam().tell(report);
    EXPECT_EQ(out.str(), GetParam().text);
}

// The counts of 1 check the singular forms, "1 subject" and "1 image".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleWords,
    ::testing::Values(
        ConsoleCase{
            "JournalIncomplete",
            [](ConsoleReport& r) {
                r.journal_incomplete("cannot write run journal 'o/j': No space left on device");
            },
            "warning: cannot write run journal 'o/j': No space left on device; a run killed "
            "meanwhile could not have been resumed\n"},
        ConsoleCase{"JournalLeft",
                    [](ConsoleReport& r) {
                        r.journal_left("cannot remove run journal 'o/j': Permission denied");
                    },
                    "warning: cannot remove run journal 'o/j': Permission denied\n"},
        ConsoleCase{"OneJobAllowed", [](ConsoleReport& r) { r.jobs_lowered(1, 8, 40); },
                    "warning: running 1 subject at once, not 8: the limit of 40 open files "
                    "(ulimit -n) allows no more\n"},
        ConsoleCase{"OneImageNotCompared", [](ConsoleReport& r) { r.images_not_compared(1); },
                    "warning: the geometry of 1 image could not be compared with the skeleton's: "
                    "one of them holds none\n"}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

}  // namespace
