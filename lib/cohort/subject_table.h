#pragma once

#include <string>
#include <vector>

#include "cohort/cohort_subjects.h"

// Whether `bytes` hold a subject table rather than a list of paths: a first line (after a
// byte-order mark) that starts with "id" and a comma or a tab.
bool is_subject_table(const std::string& bytes);

// The cohort of the subject table in `bytes`, read from `path`: a header "id" followed by one
// column per metric, then one line per subject, its ID and one image path per metric, cells
// split at the header's separator (a comma, where a cell may be enclosed in double quotes with
// each double quote doubled, or a tab) with the blanks around them dropped. Empty lines and
// lines whose first character is '#' are skipped. A relative path is relative to the table's
// folder when `path` is a regular file, and to the working folder for a pipe. Metric names are
// letters, digits, '-' and '_'; IDs are non-empty and unique and name no folder ("/", ".",
// ".."); every cell is filled and every image there. Throws BadSubjects "cannot read subject
// table 'path': line L, column C: reason" (C counts from 1; ", column C" is left out for a
// whole line) for the first fault, before any image is read.
CohortSubjects parse_subject_table(const std::string& path, const std::string& bytes);
