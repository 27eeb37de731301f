#pragma once

#include <iosfwd>

// Writes the five usage lines on `out` (standard error) and ends the process with status 1.
[[noreturn]] void usage(std::ostream& out);
