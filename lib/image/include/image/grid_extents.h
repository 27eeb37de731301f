#pragma once

#include <string>

#include "image/extents.h"

// Throws RunError naming both images and their extents unless `extents` are those of
// `reference`: the averages read all three images at the same voxel positions.
void check_same_extents(const std::string& what, const std::string& path, const Extents& extents,
                        const std::string& reference_what, const std::string& reference_path,
                        const Extents& reference);
