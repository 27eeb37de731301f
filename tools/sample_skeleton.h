#pragma once

#include <cstddef>
#include <vector>

#include "sample_anatomy.h"
#include "split_mix.h"

// A mean-FA skeleton of exactly `voxels` voxels: one thin wandering tract from each seed, so
// every atlas tract has skeleton voxels, with values in 0.2..0.7 and 0 elsewhere. Throws
// std::invalid_argument unless there is one voxel per tract and the skeleton fills at most half
// of the white matter.
std::vector<float> make_skeleton(const SampleAnatomy& anatomy, std::size_t voxels, SplitMix64& rng);
