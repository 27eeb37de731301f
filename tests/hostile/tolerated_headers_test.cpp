// Runs skelvane_exe on images whose headers carry a field that nifticlib reads past soundly: a
// bitpix that disagrees with the data type, no volume count, a pair's offset below the size of
// a header. Each run must end as the run on the same image with a clean header does: status 0,
// the same console and the same table, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crafted_image.h"
#include "image_writer.h"
#include "nifti_env.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

// 3 x 2 x 2 voxels, x fastest. Voxel 2 lies outside the skeleton; the subject values are
// binary fractions, all distinct, so a voxel read from the wrong place changes the table.
//   index:    0     1     2     3     4      5      6      7      8     9     10    11
const std::vector<double> skeleton_values = {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const std::vector<double> atlas_values = {1, 1, 2, 2, 1, 2, 1, 1, 2, 2, 1, 2};
const std::vector<double> subject_values = {0.25,  0.5,   0.75, 1.0,  0.125, 0.375,
                                            0.625, 0.875, 0.5,  0.25, 0.75,  0.125};
// AverageFA: every voxel but 2, 5.375 over 11 -> 0.488636. Left (0 1 4 6 7 10): 3.125 over 6 ->
// 0.520833. Right (3 5 8 9 11): 2.25 over 5 -> 0.45.
const std::string lut_text = "1\tLeft\tx\n2\tRight\tx\n";
const std::string expected_table =
    "Tract,Average,nVoxels\nAverageFA,0.488636,11\nLeft,0.520833,6\nRight,0.45,5\n";

enum Role { skeleton, atlas, subject };
const char* const role_names[] = {"skeleton", "atlas", "subject"};

ImageLayout layout_of(Role role, ImageForm form, bool other_byte_order) {
    ImageLayout layout = role == skeleton ? values_image(3, 2, 2, DT_FLOAT32, skeleton_values, form)
                         : role == atlas  ? values_image(3, 2, 2, DT_UINT8, atlas_values, form)
                                          : values_image(3, 2, 2, DT_FLOAT32, subject_values, form);
    layout.other_byte_order = other_byte_order;
    return layout;
}

struct ToleratedCase {
    const char* name;
    Role role;  // the image whose header is odd; the others are clean .nii files
    ImageForm form;
    bool other_byte_order;
    std::function<void(CraftedImage&)> change;
};

void PrintTo(const ToleratedCase& c, std::ostream* out) { *out << c.name; }

class ToleratedHeaderTest : public ::testing::TestWithParam<ToleratedCase> {};

TEST_P(ToleratedHeaderTest, GivesTheConsoleAndTableOfTheCleanImage) {
    const ToleratedCase& c = GetParam();
    const TempFolder temp("tolerated");
    const std::string folder = temp.path();
    const std::string lut = folder + "/lut.txt";
    write_file(lut, lut_text);
    std::array<std::string, 3> images;
    for (const Role role : {skeleton, atlas, subject}) {
        const bool odd = role == c.role;
        images[role] = write_crafted(folder + "/" + role_names[role],
                                     crafted_from(layout_of(role, odd ? c.form : ImageForm::nii,
                                                            odd && c.other_byte_order)));
    }
    const std::string output_name = folder + "/out";
    const std::vector<std::string> args = {lut, images[skeleton], images[atlas], output_name,
                                           images[subject]};
    const ProgramResult clean = run_program(SKELVANE_EXE, args, nifti_env);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(read_file(output_name + ".csv"), expected_table);
    std::filesystem::remove(output_name + ".csv");

    CraftedImage image = crafted_from(layout_of(c.role, c.form, c.other_byte_order));
    c.change(image);
    ASSERT_EQ(write_crafted(folder + "/" + role_names[c.role], image), images[c.role]);
    const ProgramResult result = run_program(SKELVANE_EXE, args, nifti_env);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, clean.out);
    EXPECT_EQ(result.err, clean.err);
    EXPECT_EQ(read_file(output_name + ".csv"), expected_table);
}

std::function<void(CraftedImage&)> bitpix(std::int16_t value) {
    return field<std::int16_t>(header_field::bitpix, value);
}

const auto no_volume_count = dims({4, 3, 2, 2, 0});

// The pair's voxels lie `offset` bytes into its data file, behind bytes of another image.
std::function<void(CraftedImage&)> pair_voxels_at(float offset) {
    return [offset](CraftedImage& image) {
        set_field(image, header_field::vox_offset, offset);
        image.voxels.insert(image.voxels.begin(), static_cast<std::size_t>(offset), 0x3f);
    };
}

// clang-format off
const ToleratedCase tolerated_cases[] = {
    // nifticlib takes the voxel width from the data type and never reads bitpix.
    {"SubjectBitpixOfAnotherType", subject, ImageForm::nii, false, bitpix(8)},
    {"SubjectBitpixZeroPairOtherByteOrder", subject, ImageForm::pair, true, bitpix(0)},
    {"AtlasBitpixOfAnotherType", atlas, ImageForm::nii_gz, false, bitpix(32)},
    {"SkeletonBitpixOfAnotherTypeAnalyze", skeleton, ImageForm::analyze_pair, false, bitpix(16)},
    // nifticlib reads a volume count of 0 as one volume.
    {"SubjectNoVolumeCount", subject, ImageForm::nii_gz, false, no_volume_count},
    {"SkeletonNoVolumeCountOtherByteOrder", skeleton, ImageForm::nii, true, no_volume_count},
    {"AtlasNoVolumeCountPair", atlas, ImageForm::pair_gz, false, no_volume_count},
    {"SubjectNoVolumeCountAndBitpixOfAnotherType", subject, ImageForm::pair, false,
     [](CraftedImage& image) { no_volume_count(image); bitpix(64)(image); }},
    // A pair's data file holds no header, so an offset below a header's size is no fault.
    {"SubjectPairOffsetBelowTheHeaderSize", subject, ImageForm::pair, false, pair_voxels_at(16)},
    {"AtlasAnalyzeOffsetInsideWhatWouldBeAHeader", atlas, ImageForm::analyze_pair, true,
     pair_voxels_at(349)},
    // The magic does not matter where the voxel data lie past the header and extension flag.
    {"SubjectPairMagicInASingleFilePastTheFlag", subject, ImageForm::nii, false,
     [](CraftedImage& image) { std::memcpy(image.header.data() + header_field::magic, "ni1", 4); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(OddHeaders, ToleratedHeaderTest, ::testing::ValuesIn(tolerated_cases),
                         [](const ::testing::TestParamInfo<ToleratedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
