#include "running/cohort_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Clears from the cursor to the end of the line, so that a shorter line leaves no remnant.
const char* const clear_to_end = "\033[K";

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

bool plain_line_due(std::size_t done, std::size_t total) {
    const std::size_t step = std::max<std::size_t>(1, (total + 9) / 10);
    return done % step == 0 || done == total;
}

}  // namespace

CohortProgress start_progress(std::ostream& out, bool terminal, std::size_t total) {
    return CohortProgress{out, total, terminal, std::chrono::steady_clock::now(), {}, 0};
}

std::string progress_text(std::size_t done, std::size_t total, double elapsed_seconds) {
    const double rate = elapsed_seconds > 0 ? static_cast<double>(done) / elapsed_seconds : 0;
    char rate_text[32];
    // Three significant digits, but never an exponent for a fast cohort.
    std::snprintf(rate_text, sizeof rate_text, rate >= 100 ? "%.0f" : "%.3g", rate);
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " subjects, " +
                       rate_text + " subjects/s, ";
    if (done >= total) return text + "done in " + duration_text(elapsed_seconds);
    if (rate <= 0) return text + "time left unknown";
    return text + duration_text(static_cast<double>(total - done) / rate) + " left";
}

void report_subject_done(CohortProgress& progress, const std::string& messages) {
    const std::lock_guard<std::mutex> lock(progress.mutex);
    ++progress.done;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - progress.start;
    const std::string line = progress_text(progress.done, progress.total, elapsed.count());
    if (progress.terminal) {
        if (!messages.empty()) progress.out << '\r' << clear_to_end << messages;
        progress.out << '\r' << line << clear_to_end << std::flush;
        return;
    }
    progress.out << messages;
    if (plain_line_due(progress.done, progress.total)) progress.out << line << '\n';
    progress.out << std::flush;
}

void finish_progress(CohortProgress& progress) {
    const std::lock_guard<std::mutex> lock(progress.mutex);
    if (progress.terminal && progress.done > 0) progress.out << '\n' << std::flush;
}
