#pragma once

#include <ostream>
#include <vector>

#include "subject_run.h"

// Writes "N subjects succeeded, M failed" on `out` and returns the exit status of the run:
// 0 when every subject succeeded, 1 when any failed.
int report_summary(const std::vector<SubjectOutcome>& outcomes, std::ostream& out);
