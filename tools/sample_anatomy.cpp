/*
 * Draws the synthetic brain: an ellipsoid of white matter filling most of the grid, with an atlas
 * in its inner part. Seeds are found by drawing random points and rejecting unsuitable ones, and
 * each labelled voxel then takes the number of its nearest seed. The seed order sets the atlas
 * values, so it has to follow tract_labels.
 */
#include "sample_anatomy.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "sample_look_up_table.h"

namespace {

// Squared distance from the grid centre in units of the ellipsoid's radii: below 1 is white
// matter, below kLabelledCore the atlas labels it, below kSeedCore a tract may start there.
// Skeleton voxels between the core and the edge keep atlas value 0, as real skeletons stray
// outside their atlas.
constexpr double kLabelledCore = 0.81;
constexpr double kSeedCore = 0.5;
// Each radius is this fraction of the extent: 48 voxels give 21.6.
constexpr double kRadiusFraction = 0.45;

// The centre lies at (n - 1) / 2, so mirrored voxels get equal results. With nx = 48 the centre is
// 23.5, and x = 0 alone gives (23.5 / 21.6)^2, about 1.18, which is outside.
double radius2(const SampleGrid& grid, int x, int y, int z) {
    const double dx = (x - (grid.nx - 1) / 2.0) / (kRadiusFraction * grid.nx);
    const double dy = (y - (grid.ny - 1) / 2.0) / (kRadiusFraction * grid.ny);
    const double dz = (z - (grid.nz - 1) / 2.0) / (kRadiusFraction * grid.nz);
    return dx * dx + dy * dy + dz * dz;
}

struct Point {
    int x, y, z;
};

// Returns seeds in label order, the seed at position k belonging to tract k + 1. seeds.size()
// therefore selects the next label to place.
std::vector<Point> place_seeds(const SampleGrid& grid, SplitMix64& rng) {
    const std::size_t tracts = tract_labels().size();
    std::vector<Point> seeds;
    auto taken = [&](const Point& p) {
        for (const Point& s : seeds)
            if (s.x == p.x && s.y == p.y && s.z == p.z) return true;
        return false;
    };
    auto random_point = [&](int x) {
        // Braces evaluate their items from left to right, so y is drawn before z with every
        // compiler.
        return Point{x, static_cast<int>(next_below(rng, grid.ny)),
                     static_cast<int>(next_below(rng, grid.nz))};
    };
    const int kAttempts = 100000;
    // The limit covers all tracts together, and rejected draws count towards it.
    int attempts = 0;
    while (seeds.size() < tracts) {
        if (++attempts > kAttempts)
            throw std::invalid_argument("the grid is too small to hold " + std::to_string(tracts) +
                                        " tracts");
        const TractLabel& tract = tract_labels()[seeds.size()];
        const std::string label = tract.label;
        const bool right = label.size() > 2 && label.compare(label.size() - 2, 2, "-R") == 0;
        if (!right) {
            // Midline tracts (the first six) sit on the central sagittal slice.
            const Point p = random_point(grid.nx / 2);
            if (radius2(grid, p.x, p.y, p.z) <= kSeedCore && !taken(p)) seeds.push_back(p);
            continue;
        }
        const int half = grid.nx / 2;
        // With nx = 1 there is no left or right half; the loop runs out of attempts and throws.
        if (half < 1) continue;
        const Point p = random_point(static_cast<int>(next_below(rng, half)));
        // For nx = 48, x = 10 is mirrored to 37. Its distance from the centre is the same, so only
        // p is tested against the core.
        const Point mirror{grid.nx - 1 - p.x, p.y, p.z};
        if (radius2(grid, p.x, p.y, p.z) <= kSeedCore && !taken(p) && !taken(mirror) &&
            mirror.x != p.x) {
            // Two seeds are added at once, so a label ending in -R has to be followed directly by
            // its partner.
            seeds.push_back(p);
            seeds.push_back(mirror);
        }
    }
    return seeds;
}

}  // namespace

// x runs fastest. In the default grid (1, 2, 3) gives (3 * 56 + 2) * 48 + 1 = 8161.
std::size_t voxel_index(const SampleGrid& grid, int x, int y, int z) {
    return (static_cast<std::size_t>(z) * grid.ny + y) * grid.nx + x;
}

SampleAnatomy make_anatomy(const SampleGrid& grid, SplitMix64& rng) {
    SampleAnatomy anatomy;
    anatomy.grid = grid;
    const std::size_t count = static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz;
    anatomy.white_matter.assign(count, 0);
    anatomy.atlas.assign(count, 0);

    const std::vector<Point> seeds = place_seeds(grid, rng);
    for (const Point& s : seeds) anatomy.seeds.push_back(voxel_index(grid, s.x, s.y, s.z));

    // With z outermost and x innermost, indices rise steadily, which keeps white_matter_voxels
    // ascending.
    for (int z = 0; z < grid.nz; ++z) {
        for (int y = 0; y < grid.ny; ++y) {
            for (int x = 0; x < grid.nx; ++x) {
                const double r2 = radius2(grid, x, y, z);
                if (r2 > 1.0) continue;
                const std::size_t index = voxel_index(grid, x, y, z);
                anatomy.white_matter[index] = 1;
                anatomy.white_matter_voxels.push_back(index);
                if (r2 > kLabelledCore) continue;
                // Integer distances keep ties exact; the lower tract value wins them.
                long best = std::numeric_limits<long>::max();
                for (std::size_t k = 0; k < seeds.size(); ++k) {
                    const long dx = x - seeds[k].x, dy = y - seeds[k].y, dz = z - seeds[k].z;
                    const long d2 = dx * dx + dy * dy + dz * dz;
                    // The strict comparison keeps the earlier seed: equal distances at k = 4 and k
                    // = 7 give value 5. A seed's own voxel has distance 0 and seeds are distinct,
                    // so it gets its own label.
                    if (d2 < best) {
                        best = d2;
                        anatomy.atlas[index] = static_cast<std::int16_t>(k + 1);
                    }
                }
            }
        }
    }
    return anatomy;
}
