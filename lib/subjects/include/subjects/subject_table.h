#pragma once

#include <string>
#include <vector>

#include "subjects/cohort_subjects.h"

// Whether `bytes` hold a subject table rather than a list of paths: their first line that is
// neither empty nor a comment ('#' first), after a byte-order mark, holds a comma or a tab.
bool is_subject_table(const std::string& bytes);

// The cohort of the subject table in `bytes`, read from `path`. Its header is the first line
// that is neither empty nor a comment; its separator the first comma or tab of that line (a
// comma: a cell may be enclosed in double quotes with each double quote doubled). The header's
// first column gives the IDs and is named id, participant_id, subject_id or subject in any
// letter case; columns named session or session_id, and site or site_id, are carried. Without
// `metrics` every other column is a metric; with it the columns it names are the metrics, in its
// order, and every other one is carried too. Then one line per subject: cells split at the
// separator with the blanks around them dropped; empty lines and comment lines are skipped. An
// empty metric cell is a metric not acquired; a relative path is relative to the table's folder
// when `path` is a regular file, and to the working folder for a pipe. Metric names are
// letters, digits, '-' and '_'; a subject is the pair of its ID and its session, which is
// unique, as is the name of its tables (subject_file_stem); an ID is non-empty and names no
// folder ("/", ".", ".."), a session holds no '/'; every image given is there and each subject
// has one. Throws BadSubjects "cannot read subject table 'path': line L, column C: reason" (C
// counts from 1; ", column C" is left out for a whole line) for the first fault, before any
// image is read.
CohortSubjects parse_subject_table(const std::string& path, const std::string& bytes,
                                   const std::vector<std::string>& metrics = {});
