/*
 * Grows a synthetic skeleton by random walks through the white matter. make_skeleton first draws
 * each tract's seed voxel, then shares the remaining voxels out as quotas, and finally lets the
 * walkers run one after another. They share one skeleton array, in which 0 means not yet drawn,
 * and one generator, so the order of the random draws and of the walkers is part of the result.
 */
#include "sample_skeleton.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The position is in voxel units and need not be whole. The direction is kept at unit length, and
// the quota counts voxels still to draw beyond the seed.
struct Walker {
    double position[3];
    double direction[3];
    double base_fa;
    std::size_t quota;
};

double clamp(double value, double low, double high) {
    return value < low ? low : (value > high ? high : value);
}

// A sum of uniforms stays a little bell-shaped without needing any library function.
double skeleton_fa(double base, SplitMix64& rng) {
    // The three draws sum to 0..3, so the wobble lies within 1.5 of zero and moves the base by at
    // most 0.09. The lower clamp of 0.2 also keeps a drawn voxel from being 0, which would read as
    // not drawn.
    const double wobble = next_unit(rng) + next_unit(rng) + next_unit(rng) - 1.5;
    return clamp(base + 0.06 * wobble, 0.2, 0.7);
}

void random_direction(double direction[3], SplitMix64& rng) {
    double norm = 0.0;
    // A vector close to zero length is drawn again, since dividing by its norm would give a
    // meaningless direction.
    do {
        for (int k = 0; k < 3; ++k) direction[k] = 2.0 * next_unit(rng) - 1.0;
        norm = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                         direction[2] * direction[2]);
    } while (norm < 1e-3);
    for (int k = 0; k < 3; ++k) direction[k] /= norm;
}

// The voxel holding `p`, or -1 outside the white matter.
long voxel_at(const SampleAnatomy& anatomy, const double p[3]) {
    const SampleGrid& grid = anatomy.grid;
    // Voxel centres lie on whole coordinates, so 2.4 belongs to voxel 2 and 2.5 to voxel 3. floor
    // is needed because a bare cast would round -0.2 up to 0 and let a point outside the grid in.
    const long x = static_cast<long>(std::floor(p[0] + 0.5));
    const long y = static_cast<long>(std::floor(p[1] + 0.5));
    const long z = static_cast<long>(std::floor(p[2] + 0.5));
    if (x < 0 || y < 0 || z < 0 || x >= grid.nx || y >= grid.ny || z >= grid.nz) return -1;
    const std::size_t index =
        voxel_index(grid, static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
    return anatomy.white_matter[index] ? static_cast<long>(index) : -1;
}

void place_at(const SampleGrid& grid, std::size_t index, double p[3]) {
    // The index runs fastest along x, then y, then z: in a grid with nx = ny = 10, index 234 is x
    // 4, y 3, z 2.
    p[0] = static_cast<double>(index % grid.nx);
    p[1] = static_cast<double>(index / grid.nx % grid.ny);
    p[2] = static_cast<double>(index / grid.nx / grid.ny);
}

// Walks on, with a slowly turning direction, until the walker has drawn its quota of new
// voxels. A walker hemmed in by voxels already drawn jumps to a free one, which always exists
// while the skeleton fills at most half of the white matter.
void walk(Walker& walker, const SampleAnatomy& anatomy, std::vector<float>& skeleton,
          SplitMix64& rng) {
    const int kPatience = 64;
    int idle = 0;
    std::size_t drawn = 0;
    while (drawn < walker.quota) {
        // Refused steps and steps onto drawn voxels both count as idle, so the jump comes after 65
        // fruitless steps in a row.
        if (idle > kPatience) {
            const std::vector<std::size_t>& candidates = anatomy.white_matter_voxels;
            std::size_t index = 0;
            do {
                index = candidates[next_below(rng, candidates.size())];
            } while (skeleton[index] != 0.0f);
            place_at(anatomy.grid, index, walker.position);
            skeleton[index] = static_cast<float>(skeleton_fa(walker.base_fa, rng));
            ++drawn;
            idle = 0;
            continue;
        }
        double turn[3];
        random_direction(turn, rng);
        double norm = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Adding 0.4 of a unit vector to a unit direction bends the path by less than 24
            // degrees and leaves a norm between 0.6 and 1.4.
            walker.direction[k] += 0.4 * turn[k];
            norm += walker.direction[k] * walker.direction[k];
        }
        norm = std::sqrt(norm);
        if (norm < 1e-3) {
            random_direction(walker.direction, rng);
        } else {
            for (int k = 0; k < 3; ++k) walker.direction[k] /= norm;
        }
        double next[3];
        // A step of 0.8 is shorter than a voxel edge, so the path moves by at most one voxel along
        // each axis.
        for (int k = 0; k < 3; ++k) next[k] = walker.position[k] + 0.8 * walker.direction[k];
        const long index = voxel_at(anatomy, next);
        ++idle;
        // At the edge of the white matter the walker stays where it is and turns round, so its
        // position remains in white matter.
        if (index < 0) {
            for (int k = 0; k < 3; ++k) walker.direction[k] = -walker.direction[k];
            continue;
        }
        for (int k = 0; k < 3; ++k) walker.position[k] = next[k];
        // Walkers may cross drawn voxels, but keep the value already there and get no credit for
        // it.
        if (skeleton[index] == 0.0f) {
            skeleton[index] = static_cast<float>(skeleton_fa(walker.base_fa, rng));
            ++drawn;
            idle = 0;
        }
    }
}

}  // namespace

std::vector<float> make_skeleton(const SampleAnatomy& anatomy, std::size_t voxels,
                                 SplitMix64& rng) {
    const std::size_t tracts = anatomy.seeds.size();
    if (voxels < tracts)
        throw std::invalid_argument("the skeleton needs at least " + std::to_string(tracts) +
                                    " voxels, one per tract");
    // This limit also keeps the search for a free voxel in walk short: with at least half of the
    // candidates free, two tries are enough on average.
    if (voxels > anatomy.white_matter_voxels.size() / 2)
        throw std::invalid_argument("the skeleton may fill at most half of the " +
                                    std::to_string(anatomy.white_matter_voxels.size()) +
                                    " white-matter voxels");

    // Seeds and quotas add up to `voxels`, and walk counts a voxel only when it was 0 before, so
    // the total is exact as long as the seeds are distinct.
    std::vector<float> skeleton(anatomy.atlas.size(), 0.0f);
    std::vector<Walker> walkers(tracts);
    double weight_sum = 0.0;
    std::vector<double> weights(tracts);
    for (std::size_t t = 0; t < tracts; ++t) {
        Walker& walker = walkers[t];
        place_at(anatomy.grid, anatomy.seeds[t], walker.position);
        random_direction(walker.direction, rng);
        walker.base_fa = 0.35 + 0.25 * next_unit(rng);
        // Seeds are drawn first so that no other tract can take a seed voxel away.
        skeleton[anatomy.seeds[t]] = static_cast<float>(skeleton_fa(walker.base_fa, rng));
        weights[t] = 0.5 + next_unit(rng);
        weight_sum += weights[t];
    }

    // Tracts differ in length; what the weights leave over goes one voxel each to the first ones.
    const std::size_t rest = voxels - tracts;
    std::size_t assigned = 0;
    for (std::size_t t = 0; t < tracts; ++t) {
        // The cast rounds down: 10 voxels over three equal weights give 3 each, and the loop below
        // hands the tenth to the first tract.
        walkers[t].quota =
            static_cast<std::size_t>(static_cast<double>(rest) * weights[t] / weight_sum);
        assigned += walkers[t].quota;
    }
    for (std::size_t t = 0; assigned < rest; ++t, ++assigned) ++walkers[t % tracts].quota;

    for (Walker& walker : walkers) walk(walker, anatomy, skeleton, rng);
    return skeleton;
}
