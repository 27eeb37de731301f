/*
 * Counts the subjects that succeeded and takes every other status as failed; an empty list gives 0
 * and 0, and status 0.
 */
#include "cohort_summary.h"

int report_summary(const std::vector<SubjectOutcome>& outcomes, std::ostream& out) {
    std::size_t succeeded = 0;
    for (const SubjectOutcome& outcome : outcomes)
        succeeded += outcome.status == SubjectStatus::succeeded ? 1 : 0;
    const std::size_t failed = outcomes.size() - succeeded;
    out << succeeded << (succeeded == 1 ? " subject" : " subjects") << " succeeded, " << failed
        << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
