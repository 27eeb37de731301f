/*
 * Fits the number of parallel jobs to the process's limit of open descriptors. The soft limit is
 * raised first, no further than needed or than the hard limit allows, and jobs are cut only for
 * what is still short.
 */
#include "running/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

std::uint64_t descriptors_beside_jobs(std::size_t metrics) { return 2 * (7 + 1 + metrics); }

int jobs_within_descriptors(int jobs, std::size_t metrics, std::uint64_t limit) {
    const std::uint64_t beside = descriptors_beside_jobs(metrics);
    // Compared before subtracting, since the unsigned difference would wrap; the 0 then becomes
    // one job in the clamp.
    const std::uint64_t fit = limit > beside ? (limit - beside) / descriptors_per_job : 0;
    return static_cast<int>(std::clamp<std::uint64_t>(fit, 1, static_cast<std::uint64_t>(jobs)));
}

int jobs_within_descriptor_limit(int jobs, std::size_t subjects, std::size_t metrics,
                                 RunningReport& report) {
    // 8 jobs for 3 subjects need descriptors for 3 only.
    const int wanted =
        static_cast<int>(std::min<std::size_t>(jobs, std::max<std::size_t>(subjects, 1)));
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    const std::uint64_t needed =
        descriptors_beside_jobs(metrics) + descriptors_per_job * static_cast<std::uint64_t>(wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                              ? needed
                              : std::min<std::uint64_t>(limit.rlim_max, needed);
        // When the raise is refused, `limit` keeps the old soft limit.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    const int fit = jobs_within_descriptors(wanted, metrics, limit.rlim_cur);
    if (fit < wanted) report.jobs_lowered(fit, jobs, limit.rlim_cur);
    return fit;
}
