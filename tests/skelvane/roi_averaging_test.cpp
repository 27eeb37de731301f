/*
 * Compares region averages taken in one pass over a skeleton index with those of a reference that
 * is run once per region over the whole grids, and demands the same float bits from both. Fixtures
 * of skeleton, atlas, subject and look-up table are drawn from a seed or written by hand, and
 * expect_arrangements_agree runs both ways on one of them. An index is built in a fixed order: the
 * skeleton's voxels, then the regions from the atlas values read at those voxels, then the
 * subjects measured against both. Other tests pin expected numbers that agreement alone would not
 * fix, such as single-precision sums and empty regions.
 */
#include "roi_averaging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "roi/roi_single_pass.h"
#include "whole_grids.h"

namespace {

// Lets floats be compared as integers. With == a NaN mean would differ from itself and -0 would
// equal +0; the bit patterns get both right. memcpy is the defined way to read them, where a
// pointer cast would break the aliasing rules.
std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Nine significant digits are enough to tell any two different floats apart, so equal text here
// means equal values.
std::string nine_digits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

VoxelGrid grid_of(int nx, int ny, int nz) {
    VoxelGrid grid;
    grid.extents = Extents{nx, ny, nz};
    // The cast comes first so that the whole product is formed in std::size_t and not in int. A
    // new grid is all zeros, which puts no voxel in the skeleton, since only values above 0 count.
    grid.values.assign(static_cast<std::size_t>(nx) * ny * nz, 0.0f);
    return grid;
}

// A deterministic generator, so that a failing fixture can be rebuilt exactly.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        // Unsigned arithmetic wraps, so the state steps through a fixed sequence for a given seed
        // on every platform.
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The top 24 of the 64 bits divided by 2^24 give a value from 0 up to but not including 1. A
    // float holds 24 significant bits, so the conversion and the division are both exact.
    float unit() { return static_cast<float>(next() >> 40) / 16777216.0f; }
};

// The three grids share their extents, so that one index means the same voxel in each. The table's
// values and labels run in parallel: entry k is values[k] named labels[k].
struct Fixture {
    VoxelGrid skeleton, atlas, subject;
    LabelTable table;
};

// Skeletons with positive, zero, negative and NaN values; atlases with integer labels, 0, -0,
// 3.5, NaN and values no entry asks for; subjects with values of every sign and magnitude so
// that the order of additions shows in the last bits.
Fixture random_fixture(std::uint64_t seed, int nx, int ny, int nz) {
    SplitMix random{seed};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Fixture f{grid_of(nx, ny, nz), grid_of(nx, ny, nz), grid_of(nx, ny, nz), {}};
    for (std::size_t i = 0; i < f.subject.values.size(); ++i) {
        // Of ten kinds, five give a value from unit(), one NaN, one -0.3 and three 0. unit() is
        // called for the first five alone, so the number of draws per voxel varies, and adding or
        // moving a draw changes all the data after it.
        const std::uint64_t kind = random.next() % 10;
        f.skeleton.values[i] = kind < 5    ? random.unit()
                               : kind == 5 ? nan
                               : kind == 6 ? -0.3f
                                           : 0.0f;
        // Labels 0 to 7 are stored as they are, but the table below asks only for 0, 1, 2, 3 and 7
        // of them, so 4, 5, 6 and 99 belong to no region.
        const std::uint64_t label = random.next() % 12;
        f.atlas.values[i] = label < 8     ? static_cast<float>(label)
                            : label == 8  ? -0.0f
                            : label == 9  ? 3.5f
                            : label == 10 ? nan
                                          : 99.0f;
        const std::uint64_t sign = random.next() % 8;
        const float magnitude = random.unit() * (random.next() % 2 ? 1.0f : 1000.0f);
        f.subject.values[i] = sign < 5    ? magnitude
                              : sign == 5 ? -magnitude
                              : sign == 6 ? 0.0f
                                          : nan;
    }
    // 2 and 3 are asked for twice, and each of the two rows must get the full average. 42 and -5
    // occur nowhere in the atlas, so their regions stay empty, and the entries are unsorted so
    // that results have to come back in table order.
    f.table.values = {1, 2, 3, 0, 2, 7, 42, -5, 3};
    f.table.labels = {"A", "B", "C", "Zero", "B again", "G", "Absent", "Negative", "C again"};
    return f;
}

void expect_same_bits(const RoiStat& single_pass, const RoiStat& reference,
                      const std::string& what) {
    EXPECT_EQ(bits_of(single_pass.mean), bits_of(reference.mean)) << what;
    EXPECT_EQ(bits_of(single_pass.n_voxels), bits_of(reference.n_voxels)) << what;
}

// Runs both arrangements on one fixture. The reference is called once for the skeleton and once
// per entry, so duplicate entries are each computed afresh there.
void expect_arrangements_agree(const Fixture& f) {
    const int nx = f.subject.extents.nx, ny = f.subject.extents.ny, nz = f.subject.extents.nz;
    ::testing::internal::CaptureStderr();
    const SubjectRoiStats stats = compute_roi_stats(f.skeleton, f.atlas, f.subject, f.table);
    // Reading the capture also ends it, before the reference runs. The reference gets a stream of
    // its own, whose text is not compared here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the single pass prints nothing";
    std::ostringstream warnings;
    expect_same_bits(stats.skeleton,
                     average_skeleton_fa(f.skeleton, f.subject, nx, ny, nz, warnings),
                     "whole skeleton");
    // Guards the indexing below. A failed ASSERT returns from this helper alone, and the calling
    // test goes on.
    ASSERT_EQ(stats.regions.size(), f.table.size());
    for (std::size_t k = 0; k < f.table.size(); ++k) {
        expect_same_bits(stats.regions[k],
                         average_tract_fa(f.table.values[k], f.atlas, f.skeleton, f.subject, nx, ny,
                                          nz, warnings),
                         f.table.labels[k]);
    }
}

TEST(RoiAveraging, OnePassEqualsOnePassPerRegionToTheBit) {
    // Shapes with one or two axes of length 1, a single voxel, and a grid of 31 x 29 x 23 = 20677
    // voxels whose sums are long enough for rounding to show.
    const int shapes[][3] = {{7, 5, 3},  {1, 1, 1},    {13, 1, 9},
                             {1, 17, 1}, {16, 12, 10}, {31, 29, 23}};
    std::uint64_t seed = 1;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]) + "x" +
                     std::to_string(shape[2]));
        expect_arrangements_agree(random_fixture(seed++, shape[0], shape[1], shape[2]));
    }
}

TEST(RoiAveraging, OneIndexOfTheSkeletonAndTheAtlasServesEverySubject) {
    // A cohort indexes its skeleton and atlas once; every subject measured against that index
    // must get the bits of its own per-region passes.
    const Fixture shared = random_fixture(5, 17, 13, 11);
    // The skeleton index must exist first, because the atlas is read at its voxels and the regions
    // are built from those values.
    const SkeletonVoxels skeleton = index_skeleton_voxels(shared.skeleton);
    const AtlasRegions regions =
        index_atlas_regions(skeleton, skeleton_values(skeleton, shared.atlas), shared.table);
    for (std::uint64_t seed = 100; seed < 104; ++seed) {
        Fixture f = random_fixture(seed, 17, 13, 11);
        // Each seed brings new subject values, while the skeleton, atlas and table are put back to
        // the shared ones. The reference then reads exactly the grids that the index was built
        // from.
        f.skeleton = shared.skeleton;
        f.atlas = shared.atlas;
        f.table = shared.table;
        const SubjectRoiStats stats = roi_stats_for_subject(skeleton, regions, f.subject);
        std::ostringstream warnings;
        expect_same_bits(stats.skeleton,
                         average_skeleton_fa(f.skeleton, f.subject, 17, 13, 11, warnings),
                         "whole skeleton");
        for (std::size_t k = 0; k < f.table.size(); ++k) {
            expect_same_bits(stats.regions[k],
                             average_tract_fa(f.table.values[k], f.atlas, f.skeleton, f.subject, 17,
                                              13, 11, warnings),
                             f.table.labels[k]);
        }
    }
}

// Packs a grid into one presence bit per voxel, 64 to a word, and a dense list of the values
// present. Values are appended in rising voxel order, so the n-th set bit belongs to the n-th
// value. 65 voxels need (65 + 63) / 64 = 2 words, and voxel 64 is bit 0 of the second.
SparseVolume positive_voxels_of(const VoxelGrid& grid) {
    SparseVolume volume;
    volume.extents = grid.extents;
    volume.present.assign((grid.values.size() + 63) / 64, 0);
    for (std::size_t voxel = 0; voxel < grid.values.size(); ++voxel) {
        // Written as a negated comparison so that NaN, for which > is false, is left out together
        // with zeros and negatives.
        if (!(grid.values[voxel] > 0.0f)) continue;
        // The one must be 64 bits wide, since the shift goes up to 63.
        volume.present[voxel / 64] |= std::uint64_t{1} << (voxel % 64);
        volume.values.push_back(grid.values[voxel]);
    }
    return volume;
}

TEST(RoiAveraging, SparseVolumesGiveTheIndexAndTheAveragesOfTheWholeGrids) {
    // The skeleton is indexed from its positive voxels and the atlas read at them; a subject's
    // values may come from its positive voxels alone. All must give the bits of the whole
    // grids.
    const int shapes[][3] = {{1, 1, 1}, {65, 1, 2}, {7, 5, 3}, {31, 29, 23}};
    std::uint64_t seed = 300;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]) + "x" +
                     std::to_string(shape[2]));
        const Fixture f = random_fixture(seed++, shape[0], shape[1], shape[2]);
        const SkeletonVoxels from_grid = index_skeleton_voxels(f.skeleton);
        const AtlasRegions regions_from_grid =
            index_atlas_regions(from_grid, skeleton_values(from_grid, f.atlas), f.table);
        const SkeletonVoxels from_positive = index_skeleton_voxels(positive_voxels_of(f.skeleton));
        const AtlasRegions regions_from_positive =
            index_atlas_regions(from_positive, skeleton_values(from_positive, f.atlas), f.table);
        // The indexes are compared field by field before any average, so a difference in the index
        // shows up as such and not merely as a wrong mean.
        EXPECT_EQ(from_positive.voxels, from_grid.voxels);
        EXPECT_EQ(from_positive.visit_order, from_grid.visit_order);
        EXPECT_EQ(regions_from_positive.slot_voxels, regions_from_grid.slot_voxels);
        EXPECT_EQ(regions_from_positive.slot_starts, regions_from_grid.slot_starts);
        EXPECT_EQ(regions_from_positive.entry_slot, regions_from_grid.entry_slot);

        const SubjectRoiStats whole =
            roi_stats_for_subject(from_grid, regions_from_grid, f.subject);
        // Here the index comes from the grid and only the subject is sparse. Skeleton voxels where
        // the subject is zero, negative or NaN are absent from its volume and must drop out of sum
        // and count as they do with the whole grid.
        const SubjectRoiStats positive =
            roi_stats_for_samples(from_grid, regions_from_grid,
                                  skeleton_values(from_grid, positive_voxels_of(f.subject)));
        expect_same_bits(positive.skeleton, whole.skeleton, "whole skeleton");
        ASSERT_EQ(positive.regions.size(), whole.regions.size());
        for (std::size_t k = 0; k < whole.regions.size(); ++k) {
            expect_same_bits(positive.regions[k], whole.regions[k], f.table.labels[k]);
        }
    }
}

TEST(RoiAveraging, LargeSumsDependOnTheVisitingOrder) {
    // Values spanning many magnitudes make sums in storage order differ from sums in the
    // visiting order, so agreement above is not an accident of benign data.
    Fixture f = random_fixture(77, 31, 29, 23);
    float storage_order_sum = 0.0f;
    for (std::size_t i = 0; i < f.subject.values.size(); ++i) {
        // The same condition as for the averages. Comparisons with NaN are false, so NaN in either
        // grid excludes the voxel.
        if (f.skeleton.values[i] > 0.0f && f.subject.values[i] > 0.0f)
            storage_order_sum += f.subject.values[i];
    }
    const SubjectRoiStats stats = compute_roi_stats(f.skeleton, f.atlas, f.subject, f.table);
    // Both sums cover the same voxels and are divided by the same count, so different bits can
    // only come from the order of the additions.
    EXPECT_NE(bits_of(storage_order_sum / stats.skeleton.n_voxels), bits_of(stats.skeleton.mean));
    expect_arrangements_agree(f);
}

// Adding 0.1f ten times in float gives 1.00000012, and a tenth of that is 0.100000009. A sum kept
// in double would give back 0.100000001, so these digits fix the precision of the sum. Every voxel
// is in the one region, so a single reference serves the skeleton and the region alike.
TEST(RoiAveraging, TenVoxelsOfOneTenthSumInSinglePrecision) {
    Fixture f{grid_of(2, 5, 1), grid_of(2, 5, 1), grid_of(2, 5, 1), {{4}, {"R"}}};
    for (std::size_t i = 0; i < 10; ++i) {
        f.skeleton.values[i] = 0.2f;
        f.atlas.values[i] = 4.0f;
        f.subject.values[i] = 0.1f;
    }
    std::ostringstream warnings;
    const RoiStat reference = average_skeleton_fa(f.skeleton, f.subject, 2, 5, 1, warnings);
    EXPECT_EQ(warnings.str(), "");
    EXPECT_EQ(nine_digits(reference.mean * reference.n_voxels), "1.00000012");
    EXPECT_EQ(nine_digits(reference.mean), "0.100000009");
    EXPECT_EQ(reference.n_voxels, 10.0f);
    const SubjectRoiStats stats = compute_roi_stats(f.skeleton, f.atlas, f.subject, f.table);
    expect_same_bits(stats.skeleton, reference, "whole skeleton");
    expect_same_bits(stats.regions[0], reference, "region");
}

// Every voxel is in the skeleton, but every subject value is negative, so nothing qualifies and
// both means are 0/0. The bits are checked because x86-64 division sets the sign bit of that NaN.
TEST(RoiAveraging, EmptyRegionIsReportedAndYieldsNanAndZero) {
    Fixture f{grid_of(2, 2, 2), grid_of(2, 2, 2), grid_of(2, 2, 2), {{9}, {"R"}}};
    f.skeleton.values.assign(8, 1.0f);
    f.subject.values.assign(8, -1.0f);
    std::ostringstream warnings;
    ::testing::internal::CaptureStderr();
    const RoiStat whole = average_skeleton_fa(f.skeleton, f.subject, 2, 2, 2, warnings);
    const RoiStat region = average_tract_fa(9, f.atlas, f.skeleton, f.subject, 2, 2, 2, warnings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "told on the stream given alone";
    EXPECT_EQ(warnings.str(),
              "No values were found for this track\nNo values were found for this track\n");
    EXPECT_EQ(bits_of(whole.mean), 0xffc00000u) << "the x86-64 quotient 0/0";
    EXPECT_EQ(whole.n_voxels, 0.0f);
    EXPECT_EQ(bits_of(region.mean), 0xffc00000u);
    expect_arrangements_agree(f);
}

TEST(RoiAveraging, AtlasMatchesExactFloatValues) {
    Fixture f{grid_of(4, 1, 1), grid_of(4, 1, 1), grid_of(4, 1, 1), {{3, 0}, {"Three", "Zero"}}};
    f.skeleton.values = {0.2f, 0.2f, 0.2f, 0.2f};
    f.atlas.values = {3.0f, 3.5f, -0.0f, 0.0f};
    f.subject.values = {0.25f, 0.5f, 0.75f, 1.0f};
    const SubjectRoiStats stats = compute_roi_stats(f.skeleton, f.atlas, f.subject, f.table);
    // Truncating 3.5 to 3 would add a second voxel here and give (0.25 + 0.5) / 2 = 0.375.
    EXPECT_EQ(stats.regions[0].mean, 0.25f);
    EXPECT_EQ(stats.regions[0].n_voxels, 1.0f);
    EXPECT_EQ(stats.regions[1].mean, 0.875f) << "-0 and +0 both match the value 0";
    EXPECT_EQ(stats.regions[1].n_voxels, 2.0f);
    expect_arrangements_agree(f);
}

}  // namespace

namespace {

// Every voxel in the skeleton and every subject value 1, so that each region's voxel count is
// how many atlas voxels matched its look-up value.
Fixture counting_fixture(std::vector<float> atlas, LabelTable table) {
    const int n = static_cast<int>(atlas.size());
    Fixture f{grid_of(n, 1, 1), grid_of(n, 1, 1), grid_of(n, 1, 1), std::move(table)};
    f.skeleton.values.assign(atlas.size(), 1.0f);
    f.subject.values.assign(atlas.size(), 1.0f);
    // The move comes last because the sizes above are read from atlas.
    f.atlas.values = std::move(atlas);
    return f;
}

// One count per look-up entry, in table order, so the result can be compared with a plain list.
std::vector<float> region_counts(const Fixture& f) {
    const SubjectRoiStats stats = compute_roi_stats(f.skeleton, f.atlas, f.subject, f.table);
    std::vector<float> counts;
    for (const RoiStat& region : stats.regions) counts.push_back(region.n_voxels);
    return counts;
}

TEST(RoiAveraging, LookUpValuesAreMatchedAsFloatsHoweverFarApartAndLarge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 16777217 is no float: as a float it is 16777216, which it then shares a sum with.
    // 2147483647 is 2147483648 as a float.
    const std::vector<float> large_atlas = {16777216.0f,   16777218.0f,    16777300.0f, 1.5f,
                                            2147483648.0f, -2147483648.0f, 1.0f,        nan};
    struct Case {
        const char* what;
        std::vector<std::int32_t> values;
        std::vector<float> counts;
    };
    // 16777216 and 16777217 each count the one voxel of 16777216. The lowest 32-bit value is
    // written as -2147483647 - 1 because 2147483648 does not fit an int, and a minus sign applies
    // only after the literal is read.
    const Case cases[] = {
        {"near each other", {16777216, 16777217, 16777300}, {1, 1, 1}},
        {"far apart", {1, 16777217, 16777300, 2147483647, -2147483647 - 1}, {1, 1, 1, 1, 1}},
        {"one value", {16777218}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LabelTable table;
        table.values = c.values;
        for (std::size_t k = 0; k < c.values.size(); ++k)
            table.labels.push_back("R" + std::to_string(k));
        const Fixture f = counting_fixture(large_atlas, table);
        EXPECT_EQ(region_counts(f), c.counts);
        expect_arrangements_agree(f);
    }
}

TEST(RoiAveraging, WholeNumbersBetweenTheLookUpValuesMatchNoRegion) {
    // 5 lies between the values 2 and 9 but is none of them; 2.5 and -0.5 are no whole numbers.
    const Fixture f = counting_fixture({2.0f, 5.0f, 9.0f, 2.5f, -0.5f, -0.0f, 9.0f, 10.0f, 1.0f},
                                       {{9, 2, 0}, {"Nine", "Two", "Zero"}});
    // 9 occurs twice, 2 once, and 0 is matched by -0 alone. 10 lies above the largest value and 1
    // between 0 and 2, so neither is counted.
    EXPECT_EQ(region_counts(f), (std::vector<float>{2, 1, 1}));
    expect_arrangements_agree(f);
}

TEST(RoiAveraging, MoreSumsThanSixteenBitsCountAreEachKeptApart) {
    // 70,000 distinct look-up values, more sums than 16 bits can number; the last one's voxels
    // must not fall to another sum or none.
    LabelTable table;
    for (std::int32_t value = 0; value < 70000; ++value) {
        table.values.push_back(value);
        table.labels.push_back("R" + std::to_string(value));
    }
    // The values sit on both sides of the 16-bit limit: cut to 16 bits, 65536 would become 0 and
    // 69999 would become 4463. 70000 is one past the last entry.
    const Fixture f = counting_fixture({69999.0f, 3.0f, 69999.0f, 65535.0f, 65536.0f, 70000.0f},
                                       std::move(table));
    const std::vector<float> counts = region_counts(f);
    ASSERT_EQ(counts.size(), 70000u);
    EXPECT_EQ(counts[69999], 2.0f);
    EXPECT_EQ(counts[3], 1.0f);
    EXPECT_EQ(counts[65535], 1.0f);
    EXPECT_EQ(counts[65536], 1.0f);
    // Five of the six voxels match. The total shows that 70000 was not credited to some other
    // entry, which the single checks above would miss.
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0.0f), 5.0f);
    expect_arrangements_agree(f);
}

}  // namespace
