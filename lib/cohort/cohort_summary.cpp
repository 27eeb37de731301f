/*
 * Counts the subjects that succeeded and turns the count into the run's closing line and exit
 * status. Whatever is not marked succeeded counts as failed, so a run of no subjects returns 0.
 */
#include "cohort/cohort_summary.h"

std::size_t succeeded_count(const std::vector<SubjectOutcome>& outcomes) {
    std::size_t succeeded = 0;
    for (const SubjectOutcome& outcome : outcomes)
        succeeded += outcome.status == SubjectStatus::succeeded ? 1 : 0;
    return succeeded;
}

int report_summary(const std::vector<SubjectOutcome>& outcomes, std::ostream& out) {
    const std::size_t succeeded = succeeded_count(outcomes);
    const std::size_t failed = outcomes.size() - succeeded;
    out << succeeded << (succeeded == 1 ? " subject" : " subjects") << " succeeded, " << failed
        << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
