/*
 * Counts the outcomes by status, hands the three counts to the report and derives the run's status
 * code from them.
 */
#include "cohort/cohort_summary.h"

std::size_t succeeded_count(const std::vector<SubjectOutcome>& outcomes) {
    std::size_t succeeded = 0;
    for (const SubjectOutcome& outcome : outcomes)
        succeeded += outcome.status == SubjectStatus::succeeded ? 1 : 0;
    return succeeded;
}

int report_summary(const std::vector<SubjectOutcome>& outcomes, CohortReport& report) {
    const std::size_t succeeded = succeeded_count(outcomes);
    std::size_t partial = 0;
    for (const SubjectOutcome& outcome : outcomes)
        partial += outcome.status == SubjectStatus::partial ? 1 : 0;
    // Whatever is neither succeeded nor partial counts as failed.
    const std::size_t failed = outcomes.size() - succeeded - partial;
    report.summary(succeeded, partial, failed);
    // With no outcomes both counts are zero, so an empty list gives all_computed_status.
    if (failed == 0 && partial == 0) return all_computed_status;
    return succeeded == 0 && partial == 0 ? none_computed_status : some_failed_status;
}
