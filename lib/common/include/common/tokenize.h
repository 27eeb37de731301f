#pragma once

#include <array>
#include <string>

// The fields of one line: callers pass a fresh array for every line, so elements past the
// returned count read as empty text.
using Fields = std::array<std::string, 10>;

// Splits `text` at every character of `delimiters` into its maximal runs of other characters.
// Leading, trailing and repeated delimiters make no empty fields; nothing is trimmed or
// unquoted. Stores at most nine fields, in fields[0..8], leaves the rest untouched, and returns
// how many it stored (0 to 9).
int tokenize(const std::string& text, Fields& fields, const std::string& delimiters);
