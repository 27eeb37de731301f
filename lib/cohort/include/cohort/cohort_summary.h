#pragma once

#include <cstddef>
#include <vector>

#include "cohort/report.h"
#include "running/subject_run.h"

// How many of `outcomes` succeeded.
std::size_t succeeded_count(const std::vector<SubjectOutcome>& outcomes);

// The exit status of a run whose subjects were not refused: 0 when every subject succeeded,
// 4 when none had any metric computed, 1 otherwise (some subjects, or some of their metrics,
// failed).
constexpr int all_computed_status = 0;
constexpr int some_failed_status = 1;
constexpr int none_computed_status = 4;

// Tells `report` how many subjects succeeded, partly failed and failed (summary), and returns
// the exit status of the run (see above).
int report_summary(const std::vector<SubjectOutcome>& outcomes, CohortReport& report);
