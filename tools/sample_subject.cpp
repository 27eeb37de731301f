/*
 * Derives one subject's FA image from the mean skeleton, drawing from a generator seeded per
 * subject so that subjects can be made in any order.
 */
#include "sample_subject.h"

#include "split_mix.h"

std::vector<float> make_subject_fa(const SampleAnatomy& anatomy, const std::vector<float>& skeleton,
                                   int subject, std::uint64_t seed, bool skeletonised) {
    // The multiplier is odd, so under one seed different subject numbers start from different
    // states.
    SplitMix64 rng{seed ^ (0xD1B54A32D192ED03ull * static_cast<std::uint64_t>(subject))};
    const double shift = 0.03 * (2.0 * next_unit(rng) - 1.0);
    std::vector<float> fa(skeleton.size(), 0.0f);
    for (std::size_t i = 0; i < fa.size(); ++i) {
        if (skeleton[i] > 0.0f) {
            if (next_unit(rng) < 0.02) continue;
            const double noise = 0.05 * (next_unit(rng) + next_unit(rng) - 1.0);
            double value = skeleton[i] + shift + noise;
            // The floor of 0.05 keeps surviving voxels distinct from lost ones, which stay 0.
            value = value < 0.05 ? 0.05 : (value > 0.95 ? 0.95 : value);
            fa[i] = static_cast<float>(value);
        } else if (!skeletonised && anatomy.white_matter[i]) {
            fa[i] = static_cast<float>(0.08 + 0.2 * next_unit(rng));
        }
    }
    return fa;
}
