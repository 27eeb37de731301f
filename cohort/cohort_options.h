#pragma once

#include <optional>
#include <string>

#include "cohort/cohort_steps.h"

struct CohortOptions : CohortRequest {
    std::string list_subjects;  // --list-subjects: "tsv" or "json", empty when not given
};

// The options of a run, or the status to exit with at once: 0 after --help (printed on
// standard output), 2 after a bad command line (one line on standard error).
struct CommandLine {
    CohortOptions options;
    std::optional<int> exit_status;
};

// Reads --lut FILE --skeleton IMAGE --atlas IMAGE --out DIR [--jobs N] [--subjects LIST]
// [--id-from name|bids|folder] [--metrics M,...] [--resume] [--ignore-geometry]
// [SUBJECT_IMAGE ...], or --list-subjects tsv|json with the subjects alone. --jobs defaults to
// default_jobs; at least one subject must come from --subjects or the arguments.
// --version prints the program and its version on standard output, as --help its usage.
CommandLine parse_command_line(int argc, const char* const* argv);
