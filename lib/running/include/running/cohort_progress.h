#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

#include "running/report.h"

// The progress of a cohort run, shared by the worker threads.
struct CohortProgress {
    RunningReport& report;
    std::size_t total;
    std::chrono::steady_clock::time_point start;
    std::mutex mutex;
    std::size_t done = 0;
};

// Progress over `total` subjects told to `report`, timed from now.
CohortProgress start_progress(RunningReport& report, std::size_t total);

// Counts one more subject as done and tells `report` of it with its `messages` (whole lines,
// possibly none). Safe to call from several threads.
void report_subject_done(CohortProgress& progress, const std::string& messages);

// Tells `report` that no more subjects are done.
void finish_progress(CohortProgress& progress);
