#pragma once

#include <cstdint>
#include <vector>

#include "sample_anatomy.h"

// The FA image of subject `subject` (1, 2, ...): near the mean skeleton value on the skeleton,
// shifted a little per subject, with about 2% of skeleton voxels 0 as if lost in registration;
// lower FA in the rest of the white matter, unless `skeletonised` keeps only the skeleton's
// values as a skeleton projection does; 0 outside. Depends only on its arguments and `seed`.
std::vector<float> make_subject_fa(const SampleAnatomy& anatomy, const std::vector<float>& skeleton,
                                   int subject, std::uint64_t seed, bool skeletonised = false);
