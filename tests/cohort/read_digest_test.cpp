// An image's files hashed while the image layer reads them for a subject's values: the digests
// must be sha256sum's of the whole files, whatever part of them the values needed, and there
// are none when the files were not read to their ends.
#include "digest/read_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/volume_loader.h"
#include "image_lines.h"
#include "image_writer.h"
#include "run_program.h"
#include "sha256sum.h"
#include "temp_folder.h"

namespace {

// This spares the image layer any look at the environment: the options are stated here and given
// to both tests alike.
const ImageOptions nifti{std::string("NIFTI"), false};

// 40 x 40 x 40 voxels, more than one piece of the reader, of varied values.
ImageLayout layout_of(ImageForm form, int volumes) {
    // One volume takes 40 * 40 * 40 = 64000 values, so a layout of three volumes holds 192000.
    std::vector<double> values(40u * 40u * 40u * static_cast<unsigned>(volumes));
    std::uint32_t state = 7;
    for (double& value : values) {
        // The unsigned arithmetic wraps at 2^32 on purpose, and the fixed start of 7 gives the
        // same image in each run.
        state = state * 1103515245u + 12345u;
        // About a third of the voxels become zero, so reading the positive ones has something to
        // skip. The first state is 3429651764, whose upper half 52332 is divisible by 3, so voxel
        // 0 is 0.0. The others are 24-bit integers over 2^24, which a float32 holds exactly and
        // which stay below 1.
        value = (state >> 16) % 3 == 0 ? 0.0 : static_cast<double>(state >> 8) / 16777216.0;
    }
    ImageLayout layout = values_image(40, 40, 40, DT_FLOAT32, {}, form);
    layout.values = values;
    layout.nt = volumes;
    return layout;
}

struct DigestCase {
    const char* name;
    ImageForm form;
    int volumes;
    std::size_t extensions;  // comment extensions of a single file
    bool at_voxels;          // read at some voxels, not for the positive ones
};

// Without this, GoogleTest would print a failing case as raw bytes.
void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class ReadDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ReadDigestTest, EveryFileIsHashedWholeAsItIsRead) {
    const DigestCase& c = GetParam();
    const TempFolder temp("read-digest");
    const ImageLayout layout = layout_of(c.form, c.volumes);
    std::string path;
    // Images with extensions are written from their bytes here, under a name that must match the
    // compression. This branch knows the two single-file forms, so a pair must keep 0 extensions.
    if (c.extensions > 0) {
        path = temp.path() + (c.form == ImageForm::nii_gz ? "/image.nii.gz" : "/image.nii");
        write_bytes(path, image_bytes_with_extensions(layout, c.extensions),
                    c.form == ImageForm::nii_gz);
    } else {
        path = write_image(temp.path() + "/image", layout);
    }

    // The digest is declared before the image that is given its address, so it is destroyed after
    // it.
    ReadDigest digest("subject image", path);
    ImageLines warnings;
    OpenImage image(path, nifti, warnings, &digest);
    if (c.at_voxels) {
        // Index 63999 is the last voxel of the first volume. In a one-volume image this reaches
        // the end of the data, yet the digests must still wait for the final read below.
        image.read_voxels_at({0, 4000, 63999});
    } else {
        image.read_positive_voxels();
    }
    EXPECT_TRUE(digest.inputs().empty()) << "the files are not yet read to their ends";
    // This reads what the values did not need, and the digests can be complete after it.
    image.read_rest_for_watcher();

    const std::vector<InputFile> inputs = digest.inputs();
    const std::vector<InputFile> apart = hashed_image_inputs("subject image", path);
    // The loop indexes both lists with the same k, so a difference in length has to end the test
    // here.
    ASSERT_EQ(inputs.size(), apart.size());
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        EXPECT_EQ(inputs[k].role, "subject image");
        EXPECT_EQ(inputs[k].path, path);
        EXPECT_EQ(inputs[k].file, apart[k].file);
        EXPECT_EQ(inputs[k].digest.error, "");
        EXPECT_EQ(inputs[k].digest.size, apart[k].digest.size);
        // The expected hash comes from a separate hashing of the file on disk, so an error shared
        // by both lists would still show.
        EXPECT_EQ(inputs[k].digest.sha256, sha256sum_of(apart[k].file)) << apart[k].file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ReadDigestTest,
    ::testing::Values(DigestCase{"Nii", ImageForm::nii, 1, 0, false},
                      DigestCase{"NiiGz", ImageForm::nii_gz, 1, 0, true},
                      DigestCase{"Pair", ImageForm::pair, 1, 0, true},
                      DigestCase{"PairGz", ImageForm::pair_gz, 1, 0, false},
                      DigestCase{"AnalyzePair", ImageForm::analyze_pair, 1, 0, false},
                      DigestCase{"FourDNii", ImageForm::nii, 3, 0, true},
                      DigestCase{"FourDNiiGz", ImageForm::nii_gz, 3, 0, false},
                      DigestCase{"FourDPairGz", ImageForm::pair_gz, 2, 0, true},
                      DigestCase{"ExtensionsNii", ImageForm::nii, 1, 5000, true},
                      DigestCase{"ExtensionsNiiGz", ImageForm::nii_gz, 1, 5000, false}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

TEST(ReadDigest, AFileNotReadToItsEndGivesNoDigests) {
    const TempFolder temp("read-digest");
    std::string bytes;
    // A whole image is written and then cut to half its compressed bytes. The constructor stands
    // outside EXPECT_THROW, so the half that remains must still be enough to open the image; the
    // failure has to come from reading the voxels.
    const std::string path = write_image(temp.path() + "/image", layout_of(ImageForm::nii_gz, 1));
    bytes = read_file(path);
    write_file(path, bytes.substr(0, bytes.size() / 2));

    ReadDigest digest("subject image", path);
    ImageLines warnings;
    OpenImage image(path, nifti, warnings, &digest);
    EXPECT_THROW(image.read_positive_voxels(), RunError);
    EXPECT_TRUE(digest.inputs().empty());
}

}  // namespace
