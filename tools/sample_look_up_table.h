#pragma once

#include <string>
#include <vector>

// One tract of the sample atlas.
struct TractLabel {
    int value;
    const char* label;
    const char* description;
};

// The 48 white-matter tracts of the sample atlas, values 1..48 in order.
const std::vector<TractLabel>& tract_labels();

// The look-up table text with `entries` lines "value<TAB>label<TAB>description". Past the 48
// tracts the entries cycle through the atlas values again under labels R0049, R0050, ...
std::string look_up_table_text(int entries);
