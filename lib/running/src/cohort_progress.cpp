/*
 * Counts finished subjects across worker threads and hands the count, with the seconds since the
 * start, to the report.
 */
#include "running/cohort_progress.h"

CohortProgress start_progress(RunningReport& report, std::size_t total) {
    return CohortProgress{report, total, std::chrono::steady_clock::now(), {}, 0};
}

void report_subject_done(CohortProgress& progress, const std::string& messages) {
    // Held through the report's call as well, so counts reach it in rising order, one at a time.
    const std::lock_guard<std::mutex> lock(progress.mutex);
    ++progress.done;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - progress.start;
    progress.report.subject_done(messages, progress.done, progress.total, elapsed.count());
}

void finish_progress(CohortProgress& progress) {
    const std::lock_guard<std::mutex> lock(progress.mutex);
    progress.report.progress_finished(progress.done);
}
