#pragma once

#include <optional>
#include <string>
#include <vector>

#include "subjects/subject_id.h"

struct CohortOptions {
    std::string lut_path;
    std::string skeleton_path;
    std::string atlas_path;
    std::string out_dir;
    int jobs = 1;
    std::string subject_list;  // empty when not given
    std::vector<std::string> subject_images;
    bool ignore_geometry = false;
    IdRule id_rule = IdRule::name;
    bool id_rule_given = false;
    bool resume = false;
    std::vector<std::string> metrics;  // --metrics, empty when not given
    std::string list_subjects;         // --list-subjects: "tsv" or "json", empty when not given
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
