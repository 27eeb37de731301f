/*
 * Holds each way of reading part of an image against reading all of it: the values at chosen
 * voxels, the positive voxels with their values, and the indices of the positive voxels. The
 * fixture writes one image per case and keeps the whole grid; every parameterised test then opens
 * the same path anew and compares exactly, with no tolerance. Two further tests cover an index
 * past the end and compressed data damaged well behind the header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "image/volume_loader.h"
#include "image_lines.h"
#include "image_writer.h"
#include "run_program.h"
#include "temp_folder.h"
#include "whole_grids.h"

namespace {

// More voxels than one piece of the piecewise reader holds, so that picks straddle pieces.
constexpr int nx = 64, ny = 64, nz = 21;

const ImageOptions options{std::string("NIFTI"), false};

// Values of every sign and long runs of zeros, like a skeletonised image; `offset` shifts them
// so that a signed or scaled image also holds negative voxels.
std::vector<double> noise(std::size_t count, double offset = 0.0) {
    std::vector<double> values(count);
    // The fixed seed gives the same image on every run.
    std::uint64_t state = 99;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const bool in_run_of_zeros = (i / 300) % 3 == 1;
        // The top 14 of 64 bits give 0 to 16383, so an offset of -16200 leaves at most 183, which
        // fits an unsigned byte. The zeros, voxels 300 to 599 of every 900, are not shifted.
        values[i] = in_run_of_zeros ? 0.0 : static_cast<double>(state >> 50) + offset;
    }
    return values;
}

// The indices rise without duplicates: 0, then 1, 8, 15 and so on to 86010, then the last voxel,
// 86015. The loop stops short of the last index so that it cannot be added twice.
std::vector<std::uint32_t> every_seventh_and_the_edges() {
    std::vector<std::uint32_t> voxels = {0};
    for (std::uint32_t i = 1; i < nx * ny * nz - 1; i += 7) voxels.push_back(i);
    voxels.push_back(nx * ny * nz - 1);
    return voxels;
}

struct SampleCase {
    const char* name;
    ImageForm form;
    int datatype;
    bool other_byte_order;
    // In NIfTI a slope of 0 means that the stored values are not scaled; three of the four cases
    // use that.
    float slope, intercept;
    double offset;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }

// Writes the image of `c` in `folder`; returns its path.
std::string write_sample_image(const SampleCase& c, const std::string& folder) {
    ImageLayout layout = values_image(
        nx, ny, nz, c.datatype, noise(static_cast<std::size_t>(nx) * ny * nz, c.offset), c.form);
    layout.other_byte_order = c.other_byte_order;
    layout.scl_slope = c.slope;
    layout.scl_inter = c.intercept;
    return write_image(folder + "/image", layout);
}

// The case's image and the whole volume read_all gives of it, for each way of reading part of it
// to be held against.
class VolumeSamplesTest : public ::testing::TestWithParam<SampleCase> {
  protected:
    // Members are initialised in the order declared: the folder must exist before the image is
    // written into it, and `warnings_` before `whole_` is read with it. Keep this order.
    const TempFolder temp_{"samples"};
    const std::string path_ = write_sample_image(GetParam(), temp_.path());
    ImageLines warnings_;
    const VoxelGrid whole_ = read_reshape3D(path_, options, warnings_);
};

TEST_P(VolumeSamplesTest, PicksWhatTheWholeVolumeHolds) {
    const std::vector<std::uint32_t> voxels = every_seventh_and_the_edges();
    const std::vector<float> picked = OpenImage(path_, options, warnings_).read_voxels_at(voxels);
    ASSERT_EQ(picked.size(), voxels.size());
    for (std::size_t k = 0; k < voxels.size(); ++k) {
        ASSERT_EQ(picked[k], whole_.values[voxels[k]]) << "voxel " << voxels[k];
    }
}

// The positive voxels of `whole` must be exactly those of `sparse`, in order; returns how
// many were left out.
std::size_t expect_positive_voxels_of(const SparseVolume& sparse, const VoxelGrid& whole) {
    // ASSERT macros need a function that returns void, so this one reports with EXPECT or
    // ADD_FAILURE and returns by hand.
    EXPECT_EQ(sparse.extents, (Extents{nx, ny, nz}));
    // One bit per voxel in words of 64, rounded up: 86016 voxels need 1344 words.
    EXPECT_EQ(sparse.present.size(), (whole.values.size() + 63) / 64);
    // With too few words the is_present calls below could look past the end. The 0 returned also
    // fails the caller's check on the count.
    if (sparse.present.size() != (whole.values.size() + 63) / 64) return 0;
    // Position in the packed values; it moves on only at kept voxels, while `voxel` runs over the
    // whole grid.
    std::size_t next = 0;
    std::size_t left_out = 0;
    for (std::size_t voxel = 0; voxel < whole.values.size(); ++voxel) {
        const bool kept = whole.values[voxel] > 0.0f;
        if (is_present(sparse, voxel) != kept) {
            ADD_FAILURE() << "voxel " << voxel << (kept ? " left out" : " kept");
            return left_out;
        }
        if (!kept) {
            ++left_out;
            continue;
        }
        // The size test comes first so that values[next] is not read past the end.
        if (next == sparse.values.size() || sparse.values[next] != whole.values[voxel]) {
            ADD_FAILURE() << "voxel " << voxel << " has another value";
            return left_out;
        }
        ++next;
    }
    // Values left over here would belong to no voxel.
    EXPECT_EQ(next, sparse.values.size());
    return left_out;
}

TEST_P(VolumeSamplesTest, PositiveVoxelsAreThoseOfTheWholeVolume) {
    const std::size_t left_out =
        expect_positive_voxels_of(read_positive_voxels(path_, options, warnings_), whole_);
    // In the unscaled cases the runs of zeros alone make 28716 voxels, above the 21504 asked for.
    EXPECT_GT(left_out, whole_.values.size() / 4) << "the image must hold voxels to leave out";
}

// A mask's positive voxels, by their storage indices alone, are those read_all gives as > 0.
TEST_P(VolumeSamplesTest, PositiveVoxelIndicesAreThoseOfTheWholeVolume) {
    std::vector<std::uint32_t> expected;
    for (std::size_t voxel = 0; voxel < whole_.values.size(); ++voxel) {
        if (whole_.values[voxel] > 0.0f) expected.push_back(static_cast<std::uint32_t>(voxel));
    }
    // With none or all of the voxels positive, a reader that returned nothing or everything would
    // pass.
    ASSERT_GT(expected.size(), 0u);
    ASSERT_LT(expected.size(), whole_.values.size());
    EXPECT_EQ(OpenImage(path_, options, warnings_).read_positive_voxel_indices(), expected);
}

// A voxel beyond the image is refused.
TEST(VolumeSamples, AVoxelBeyondTheImageIsRefused) {
    const TempFolder temp("beyond");
    const std::string path =
        write_image(temp.path() + "/image",
                    values_image(nx, ny, nz, DT_FLOAT32,
                                 noise(static_cast<std::size_t>(nx) * ny * nz), ImageForm::nii));
    ImageLines warnings;
    // 5 is a valid index and 86016 the first one past the end, so a single bad index must refuse
    // the whole call.
    EXPECT_THROW(OpenImage(path, options, warnings).read_voxels_at({5, nx * ny * nz}), RunError);
}

INSTANTIATE_TEST_SUITE_P(
    Images, VolumeSamplesTest,
    ::testing::Values(
        SampleCase{"FloatNii", ImageForm::nii, DT_FLOAT32, false, 0, 0, -4000.0},
        SampleCase{"FloatGzOtherOrder", ImageForm::nii_gz, DT_FLOAT32, true, 0, 0, -8000.0},
        SampleCase{"ScaledInt16Pair", ImageForm::pair, DT_INT16, true, 0.01f, 2.0f, -8000.0},
        SampleCase{"Uint8PairGz", ImageForm::pair_gz, DT_UINT8, false, 0, 0, -16200.0}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

TEST(VolumeSamples, ExtentsAreKnownBeforeAndDamageIsFoundAfter) {
    const ImageLayout layout = values_image(
        nx, ny, nz, DT_FLOAT32, noise(static_cast<std::size_t>(nx) * ny * nz), ImageForm::nii_gz);
    const TempFolder temp("samples");
    const std::string path = write_image(temp.path() + "/image", layout);
    std::string bytes = read_file(path);
    // XOR with a nonzero value changes each of the 32 bytes. The range stays inside the file as
    // long as it has at least 128 bytes.
    for (std::size_t at = bytes.size() * 3 / 4; at < bytes.size() * 3 / 4 + 32; ++at)
        bytes[at] ^= 0x5a;
    write_file(path, bytes);

    ImageLines warnings;
    OpenImage image(path, options, warnings);
    EXPECT_EQ(image.extents(), (Extents{nx, ny, nz}));
    try {
        // Voxel 0 lies far before the damaged bytes, yet the call must throw: the reader has to go
        // through the rest of the data before it returns a value.
        image.read_voxels_at({0});
        FAIL() << "damaged data were read";
    } catch (const RunError& error) {
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // the cause after it open.
        EXPECT_EQ(std::string(error.what()).rfind("cannot read image data '" + path + "': ", 0), 0u)
            << error.what();
    }
}

}  // namespace
