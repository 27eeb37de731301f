#pragma once

#include <string>
#include <vector>

// The image paths of a subject list file, in file order: one path per line. Blanks and tabs
// around a path are dropped (and so the carriage return of a CR-LF file); empty lines and
// lines whose first other character is '#' are skipped. A '#' later in a line is part of the
// path, since file names may hold one. The list is read as read_table_text reads a table, so
// a leading byte-order mark is dropped, and a NUL byte (paths from find -print0), a carriage
// return inside a line or an overlong line is refused. Throws RunError when the file cannot be
// read or is refused.
std::vector<std::string> read_subject_list(const std::string& path);
