#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

// The progress of a cohort run on one stream, shared by the worker threads.
struct CohortProgress {
    std::ostream& out;
    std::size_t total;
    bool terminal;  // one line redrawn in place; otherwise a plain line about every tenth
    std::chrono::steady_clock::time_point start;
    std::mutex mutex;
    std::size_t done = 0;
};

// Progress over `total` subjects on `out`, timed from now.
CohortProgress start_progress(std::ostream& out, bool terminal, std::size_t total);

// "12/64 subjects, 3.21 subjects/s, 15s left" after `elapsed_seconds`; once all are done
// "64/64 subjects, 5.1 subjects/s, done in 12s".
std::string progress_text(std::size_t done, std::size_t total, double elapsed_seconds);

// Counts one more subject as done and shows its `messages` (whole lines, possibly none)
// followed by the progress: on a terminal the progress line is cleared first and redrawn
// after them; otherwise a plain progress line follows at every tenth of the cohort and at
// its end. Safe to call from several threads.
void report_subject_done(CohortProgress& progress, const std::string& messages);

// Ends the redrawn line on a terminal, so that what follows starts on a line of its own.
void finish_progress(CohortProgress& progress);
