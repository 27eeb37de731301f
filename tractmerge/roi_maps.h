#pragma once

#include <map>
#include <string>

// Label to value, ordered byte-wise: std::string compares its characters as unsigned char, so
// "FX/ST-L" sorts before "FXST", upper case before lower case and bytes from 0x80 after 'z'.
using LabelValues = std::map<std::string, float>;

// One subject's ROI table. Every change is made to both maps, so they always hold the same
// labels and the writer can walk them side by side.
struct RoiMaps {
    LabelValues averages;
    LabelValues voxel_counts;
};
