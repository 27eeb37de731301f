#include "common/number_format.h"

#include <cmath>
#include <cstdio>

std::string format_number(float value) {
    // A stream's default float output is printf's %g with precision 6 in the C locale; glibc
    // writes the sign of a NaN, which the tables keep ("-nan" for 0/0 on x86-64).
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::string(text, static_cast<std::string::size_type>(length));
}
