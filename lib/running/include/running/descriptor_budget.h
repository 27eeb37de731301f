#pragma once

#include <cstddef>
#include <cstdint>

#include "running/report.h"

// Descriptors that one job of a run holds open at once at most: a subject image's file, or a
// table's partial file with its name and a link target looked at beside it; twice that, so that
// a step that opens one more still fits.
constexpr std::uint64_t descriptors_per_job = 6;

// Descriptors that a run of `metrics` metrics holds beside its jobs: the three standard ones,
// the output folder's lock, the journal, the skeleton's and the atlas's files while they load,
// the output folder and each metric's folder; twice that.
std::uint64_t descriptors_beside_jobs(std::size_t metrics);

// How many of `jobs` (at least 1) fit in a limit of `limit` open descriptors in a run of
// `metrics` metrics; at least 1 however small the limit.
int jobs_within_descriptors(int jobs, std::size_t metrics, std::uint64_t limit);

// The jobs that the process's limit of open descriptors (RLIMIT_NOFILE) allows of `jobs` (the
// --jobs given) for `subjects` subjects, which no more jobs than subjects need: its soft limit
// is first raised as far as the jobs need and its hard limit allows; when they still do not
// fit, they are lowered, and `report` is told (jobs_lowered).
int jobs_within_descriptor_limit(int jobs, std::size_t subjects, std::size_t metrics,
                                 RunningReport& report);
