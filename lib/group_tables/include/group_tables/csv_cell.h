#pragma once

#include <string>

// `text` as one cell of a comma-separated file that R's read.csv and pandas split as meant:
// unchanged unless it holds a double quote, a comma, a carriage return or a line feed; then
// enclosed in double quotes with each double quote doubled.
std::string csv_cell(const std::string& text);
