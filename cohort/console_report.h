#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "cohort/report.h"
#include "running/report.h"

// "12/64 subjects, 3.21 subjects/s, 15s left" after `elapsed_seconds`; once all are done
// "64/64 subjects, 5.1 subjects/s, done in 12s".
std::string progress_text(std::size_t done, std::size_t total, double elapsed_seconds);

// The program's words for what a run tells, written on `out` (standard error). The progress
// on a terminal is one line redrawn in place, cleared first for the lines of a subject and
// redrawn after them; elsewhere a plain progress line follows at every tenth of the cohort and
// at its end.
class ConsoleReport : public RunningReport, public CohortReport {
  public:
    ConsoleReport(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    void jobs_lowered(int allowed, int requested, std::uint64_t limit) override;
    void subject_done(const std::string& messages, std::size_t done, std::size_t total,
                      double elapsed_seconds) override;
    void progress_finished(std::size_t done) override;
    void image_warnings(const std::string& lines) override;

    void resumed(const std::string& source, std::size_t taken, std::size_t total) override;
    void record_untrusted(const std::string& reason) override;
    void nothing_to_resume(const std::string& folder) override;
    void input_changed(const std::string& input, const std::string& source) override;
    void images_not_compared(std::size_t images) override;
    void journal_incomplete(const std::string& failure) override;
    void journal_left(const std::string& failure) override;
    void summary(std::size_t succeeded, std::size_t partly_failed, std::size_t failed) override;

  private:
    std::ostream& out_;
    bool terminal_;
};
