/*
 * Turns the events of a cohort run into lines on one output stream, flushing each as it is told.
 * Progress comes from progress_text, which subject_done either redraws in place on a terminal or
 * writes as a plain line when plain_line_due says so. On a terminal, progress_finished has to
 * follow the last subject_done before other lines are written. Nothing here takes a lock, so calls
 * must come one at a time.
 */
#include "console_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Clears from the cursor to the end of the line, so that a shorter line leaves no remnant.
const char* const clear_to_end = "\033[K";

// Rounds before the unit is chosen, so 59.6 seconds becomes "1m00s" and not "60s". Negative times
// count as 0, and from an hour on the seconds are dropped: 3725 gives "1h02m".
std::string duration_text(double seconds) {
    const long whole = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%lds", whole);
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, whole / 60 % 60);
    }
    return text;
}

// The step is a tenth of the total rounded up, so at most ten lines appear: 64 subjects give a
// step of 7, with lines at 7, 14, ... 63 and 64. The minimum of 1 keeps the modulo defined for a
// total of 0.
bool plain_line_due(std::size_t done, std::size_t total) {
    const std::size_t step = std::max<std::size_t>(1, (total + 9) / 10);
    return done % step == 0 || done == total;
}

}  // namespace

std::string progress_text(std::size_t done, std::size_t total, double elapsed_seconds) {
    // The mean rate since the start; 0 stands for not yet measurable.
    const double rate = elapsed_seconds > 0 ? static_cast<double>(done) / elapsed_seconds : 0;
    char rate_text[32];
    // Three significant digits, but never an exponent for a fast cohort.
    std::snprintf(rate_text, sizeof rate_text, rate >= 100 ? "%.0f" : "%.3g", rate);
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " subjects, " +
                       rate_text + " subjects/s, ";
    // Tested first, so that the unsigned total - done below cannot wrap around.
    if (done >= total) return text + "done in " + duration_text(elapsed_seconds);
    // Guards the division below. With 12 of 64 done in 4 seconds the rate is 3, and the 52 left
    // give "17s left".
    if (rate <= 0) return text + "time left unknown";
    return text + duration_text(static_cast<double>(total - done) / rate) + " left";
}

void ConsoleReport::jobs_lowered(int allowed, int requested, std::uint64_t limit) {
    out_ << "warning: running " << allowed << (allowed == 1 ? " subject" : " subjects")
         << " at once, not " << requested << ": the limit of " << limit
         << " open files (ulimit -n) allows no more" << std::endl;
}

void ConsoleReport::subject_done(const std::string& messages, std::size_t done, std::size_t total,
                                 double elapsed_seconds) {
    const std::string line = progress_text(done, total, elapsed_seconds);
    if (terminal_) {
        // The messages must end with a line feed, or the redrawn progress line would overwrite
        // their last line.
        if (!messages.empty()) out_ << '\r' << clear_to_end << messages;
        out_ << '\r' << line << clear_to_end << std::flush;
        return;
    }
    out_ << messages;
    if (plain_line_due(done, total)) out_ << line << '\n';
    // Flushed even when no progress line is due, so that a subject's messages show at once.
    out_ << std::flush;
}

void ConsoleReport::progress_finished(std::size_t done) {
    // The redrawn line has no line feed of its own; with no subject done, none was drawn.
    if (terminal_ && done > 0) out_ << '\n' << std::flush;
}

void ConsoleReport::image_warnings(const std::string& lines) { out_ << lines << std::flush; }

void ConsoleReport::resumed(const std::string& source, std::size_t taken, std::size_t total) {
    // `taken` must not exceed `total`, as the difference is unsigned.
    out_ << "resuming the run recorded in '" << source << "': " << taken << " of " << total
         << (total == 1 ? " subject" : " subjects") << " taken from it, " << total - taken
         << " to read" << std::endl;
}

void ConsoleReport::record_untrusted(const std::string& reason) {
    out_ << "not resuming: " << reason << "; every subject is read" << std::endl;
}

void ConsoleReport::nothing_to_resume(const std::string& folder) {
    out_ << "nothing to resume in '" << folder
         << "': it holds no record of an earlier run; every subject is read" << std::endl;
}

void ConsoleReport::input_changed(const std::string& input, const std::string& source) {
    out_ << "not resuming: " << input << " is not what the earlier run in '" << source
         << "' read; every subject is read again" << std::endl;
}

void ConsoleReport::images_not_compared(std::size_t images) {
    out_ << "warning: the geometry of " << images << (images == 1 ? " image" : " images")
         << " could not be compared with the skeleton's: one of them holds none" << std::endl;
}

void ConsoleReport::journal_incomplete(const std::string& failure) {
    out_ << "warning: " << failure << "; a run killed meanwhile could not have been resumed"
         << std::endl;
}

void ConsoleReport::journal_left(const std::string& failure) {
    out_ << "warning: " << failure << std::endl;
}

void ConsoleReport::summary(std::size_t succeeded, std::size_t partly_failed, std::size_t failed) {
    out_ << succeeded << (succeeded == 1 ? " subject" : " subjects") << " succeeded, ";
    // Named only when there are some, whereas the failed count is written even when it is 0.
    if (partly_failed > 0) out_ << partly_failed << " partly failed, ";
    out_ << failed << " failed" << std::endl;
}
