#pragma once

#include <string>

#include "subjects/cohort_subjects.h"

// The subjects of `cohort` as they were resolved, for a script that plans work on them:
//   tsv: the header "subjectID", the carried columns (session and site first where the table
//   has them), "metric", "image"; then a line per subject and metric, in subject order and the
//   cohort's metric order, the image empty for a metric not acquired. In every cell a backslash,
//   a tab, a line feed and a carriage return are written as \\, \t, \n and \r.
//   json: one object, ended by a line feed: metrics, from_table, carried (the carried
//   columns' names) and subjects, each with its id, its session and site where the table has
//   them, carried (its cell of each carried column by name) and images (by metric, null for
//   one not acquired). A byte sequence that is not UTF-8 becomes U+FFFD.
std::string subject_listing_tsv(const CohortSubjects& cohort);
std::string subject_listing_json(const CohortSubjects& cohort);
