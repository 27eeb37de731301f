#pragma once

#include <string>

// The text of a table number: the value widened to double and written as an output stream
// writes it by default (six significant digits, %g style, classic locale), so 999999.5 is
// "1e+06", 0.000025 is "2.5e-05" and a NaN with its sign bit set is "-nan".
std::string format_number(float value);
