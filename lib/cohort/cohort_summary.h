#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "cohort/subject_run.h"

// How many of `outcomes` succeeded.
std::size_t succeeded_count(const std::vector<SubjectOutcome>& outcomes);

// Writes "N subjects succeeded, M failed" on `out` and returns the exit status of the run:
// 0 when every subject succeeded, 1 when any failed.
int report_summary(const std::vector<SubjectOutcome>& outcomes, std::ostream& out);
