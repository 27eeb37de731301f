#pragma once

#include <map>
#include <string>

#include "common/roi_stat.h"

// One subject's ROI table: each label with the numbers of its row, ordered byte-wise:
// std::string compares its characters as unsigned char, so "FX/ST-L" sorts before "FXST", upper
// case before lower case and bytes from 0x80 after 'z'.
using RoiMaps = std::map<std::string, RoiStat>;
