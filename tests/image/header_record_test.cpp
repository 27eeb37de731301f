// The loader builds nifticlib's header record from the header's bytes and reads the voxel data
// itself: for every form of image the record, and the first volume, must be what nifticlib's
// own nifti_image_read gives.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crafted_image.h"
#include "image/volume_loader.h"
#include "image/voxel_decoding.h"
#include "image_lines.h"
#include "image_writer.h"
#include "nifti_image_ptr.h"
#include "run_program.h"
#include "temp_folder.h"
#include "whole_grids.h"

namespace {

namespace fs = std::filesystem;

// Three different extents, so that a swap of two axes shows in the record. One volume is 5 * 4 * 3
// = 60 voxels.
constexpr int nx = 5, ny = 4, nz = 3;

const ImageOptions options{std::string("NIFTI"), false};

// Distinct values of both signs, so that a voxel read from the wrong place shows.
std::vector<double> ramp(std::size_t count) {
    // The values climb from -9.0 at index 0 to 24.0 at index 22 in steps of 1.5, then start again.
    // The period of 23 divides none of 5, 20 and 60, so a read that is off by one row, one slice
    // or one volume still meets different values.
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i % 23) * 1.5 - 9.0;
    return values;
}

// The ramp runs on through the volumes instead of restarting: with nt = 3 it has 180 values, and
// the second volume begins 14 steps into the period. Taking the wrong volume for the first would
// therefore show.
ImageLayout ramp_layout(ImageForm form, int datatype = DT_FLOAT32, int nt = 1) {
    ImageLayout layout =
        values_image(nx, ny, nz, datatype, ramp(static_cast<std::size_t>(nx) * ny * nz * nt), form);
    // values_image is given the three spatial extents alone, so the volume count is set here; it
    // has to agree with the count that sized the ramp.
    layout.nt = nt;
    return layout;
}

// Writes the image of one case under `base` and returns the name it is given by.
using Writer = std::function<std::string(const std::string& base)>;

// Nothing is written when a table of cases is built: the returned Writer keeps copies of the
// layout and the change, and makes its image only when a test calls it with a base name. `change`
// sees the image after it is built from the layout and before it is written, so it can set header
// bytes that no layout describes.
Writer crafted(ImageLayout layout, std::function<void(CraftedImage&)> change = {}) {
    return [layout, change](const std::string& base) {
        CraftedImage image = crafted_from(layout);
        // An empty std::function throws when called, and the default argument is one.
        if (change) change(image);
        return write_crafted(base, image);
    };
}

// A single file whose voxels start at `offset`: the header is cut or padded to reach it.
std::function<void(CraftedImage&)> voxels_at(float offset) {
    // The field keeps the offset as given, while the header's length drops the fraction: 356.75 is
    // stored as it is, but the voxels follow after 356 bytes. An offset of 348 cuts off the
    // extension flag, and 400 adds zero bytes after it.
    return [offset](CraftedImage& image) {
        set_field(image, header_field::vox_offset, offset);
        image.header.resize(static_cast<std::size_t>(offset), 0);
    };
}

// The lambda holds a reference to the array, not a copy. That works for string literals, which
// last as long as the program; a local array would be gone by the time a Writer from the tables
// runs. The type admits exactly four bytes, so "ni1" brings its terminating zero along.
std::function<void(CraftedImage&)> magic(const char (&text)[4]) {
    return [&text](CraftedImage& image) {
        std::memcpy(image.header.data() + header_field::magic, text, 4);
    };
}

struct RecordCase {
    const char* name;
    Writer write;
};

// GoogleTest finds this overload by the argument's type and uses it to describe a failing case;
// without it the struct would be printed as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

// Each case writes its image in a fresh folder of its own.
template <typename Case>
class InTempFolder : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<TempFolder>("record");
        dir_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }
    std::unique_ptr<TempFolder> temp_;
    std::string dir_;
};

using HeaderRecordTest = InTempFolder<RecordCase>;

// Compares representations, not values: a NaN matches itself, which == would deny, and 0.0 differs
// from -0.0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_P(HeaderRecordTest, IsNiftiImageReadsAndSoIsTheFirstVolume) {
    const std::string path = GetParam().write(dir_ + "/image");
    // With 0 as its second argument nifticlib reads the header only. The record is compared field
    // by field first, and the voxel data is read separately further down.
    const NiftiImagePtr theirs(nifti_image_read(path.c_str(), 0));
    ASSERT_NE(theirs, nullptr);
    ImageLines warnings;
    const OpenImage image(path, options, warnings);
    // Covers the opening alone: the same collector is passed to read_reshape3D later and is not
    // looked at again.
    EXPECT_EQ(warnings.str(), "");
    const ImageHeader& own = image.header();

    EXPECT_EQ(own.nx, theirs->nx);
    EXPECT_EQ(own.ny, theirs->ny);
    EXPECT_EQ(own.nz, theirs->nz);
    EXPECT_EQ(own.nt, theirs->nt);
    EXPECT_EQ(own.nvox, theirs->nvox);
    EXPECT_EQ(own.datatype, theirs->datatype);
    EXPECT_EQ(own.nbyper, theirs->nbyper);
    EXPECT_EQ(own.swapsize, theirs->swapsize);
    EXPECT_EQ(own.byteorder, theirs->byteorder);
    EXPECT_TRUE(same_bits(own.scl_slope, theirs->scl_slope)) << own.scl_slope;
    EXPECT_TRUE(same_bits(own.scl_inter, theirs->scl_inter)) << own.scl_inter;
    EXPECT_EQ(own.nifti_type, theirs->nifti_type);
    // The paths are the files found, which need not be the name given: with DataFileName the test
    // passes the .img file, and both sides must still name the header file here.
    EXPECT_EQ(own.header_path, theirs->fname);
    EXPECT_EQ(own.data_path, theirs->iname);
    EXPECT_EQ(own.data_offset, theirs->iname_offset);
    EXPECT_TRUE(same_bits(own.dx, theirs->dx)) << own.dx;
    EXPECT_TRUE(same_bits(own.dy, theirs->dy)) << own.dy;
    EXPECT_TRUE(same_bits(own.dz, theirs->dz)) << own.dz;
    EXPECT_EQ(own.qform_code, theirs->qform_code);
    EXPECT_EQ(own.sform_code, theirs->sform_code);
    // Both matrices are compared in full whatever the two codes say, so the values they hold when
    // a code is 0 have to agree too.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_TRUE(same_bits(own.qto_xyz[row][column], theirs->qto_xyz.m[row][column]));
            EXPECT_TRUE(same_bits(own.sto_xyz[row][column], theirs->sto_xyz.m[row][column]));
        }
    }

    const NiftiImagePtr loaded(nifti_image_read(path.c_str(), 1));
    ASSERT_NE(loaded, nullptr);
    // Built from nifticlib's record and not from the loader's, so that a mistake in the loader's
    // own record cannot enter the expected values. Bits come from the bytes per voxel: 2 for
    // DT_INT16 gives 16.
    const ImageDataType type{loaded->datatype, static_cast<unsigned>(loaded->nbyper) * 8u,
                             loaded->scl_slope, loaded->scl_inter};
    const VoxelGrid grid = read_reshape3D(path, options, warnings);
    // One volume even when the file has more: FourDimensions stores 180 values and 60 are
    // expected. This size also sets how many voxels are decoded from nifticlib's buffer below, so
    // a wrong one must stop the test here.
    ASSERT_EQ(grid.values.size(), static_cast<std::size_t>(nx) * ny * nz);
    std::vector<float> expected(grid.values.size());
    decode_voxels(static_cast<const unsigned char*>(loaded->data), expected.size(), type,
                  expected.data());
    // nifticlib returns the stored numbers in the machine's byte order with slope and intercept
    // unapplied, which is why they went through decode_voxels first. The assertion ends the test
    // at the first difference, so a shifted read gives one message instead of sixty.
    for (std::size_t voxel = 0; voxel < expected.size(); ++voxel) {
        ASSERT_TRUE(same_bits(grid.values[voxel], expected[voxel]))
            << "voxel " << voxel << ": " << grid.values[voxel] << ", not " << expected[voxel];
    }
}

const float not_a_number = std::numeric_limits<float>::quiet_NaN();

// clang-format off
const RecordCase record_cases[] = {
    {"Nii", crafted(ramp_layout(ImageForm::nii))},
    {"NiiGz", crafted(ramp_layout(ImageForm::nii_gz))},
    {"Pair", crafted(ramp_layout(ImageForm::pair))},
    {"PairGz", crafted(ramp_layout(ImageForm::pair_gz))},
    {"Analyze", crafted(ramp_layout(ImageForm::analyze_pair, DT_INT16),
                        field<float>(header_field::scl_slope, 2.0f))},
    {"NiiOtherByteOrder", [](const std::string& base) {
         // crafted copies the layout, so the byte order has to be changed before the call; hence a
         // lambda here and in the similar cases.
         ImageLayout layout = ramp_layout(ImageForm::nii_gz, DT_INT16);
         layout.other_byte_order = true;
         return crafted(layout)(base); }},
    {"PairOtherByteOrder", [](const std::string& base) {
         ImageLayout layout = ramp_layout(ImageForm::pair, DT_UINT16);
         layout.other_byte_order = true;
         return crafted(layout)(base); }},
    {"AnalyzeOtherByteOrder", [](const std::string& base) {
         ImageLayout layout = ramp_layout(ImageForm::analyze_pair, DT_INT32);
         layout.other_byte_order = true;
         return crafted(layout)(base); }},
    {"FourDimensions", crafted(ramp_layout(ImageForm::nii_gz, DT_FLOAT32, 3))},
    {"Scaled", [](const std::string& base) {
         // The scaling is part of the layout here, not patched into the header afterwards. A
         // stored 8 stands for 0.25 * 8 - 3 = -1.
         ImageLayout layout = ramp_layout(ImageForm::pair_gz, DT_INT16);
         layout.scl_slope = 0.25f;
         layout.scl_inter = -3.0f;
         return write_image(base, layout); }},
    {"SlopeNotANumber", crafted(ramp_layout(ImageForm::nii, DT_INT8),
                                field<float>(header_field::scl_slope, not_a_number))},
    // nifticlib takes the voxel width from the data type, whatever bitpix says.
    {"BitpixOfAnotherType", crafted(ramp_layout(ImageForm::nii),
                                    field<std::int16_t>(header_field::bitpix, 8))},
    {"BitpixZeroOtherByteOrder", [](const std::string& base) {
         ImageLayout layout = ramp_layout(ImageForm::pair, DT_INT16);
         layout.other_byte_order = true;
         return crafted(layout, field<std::int16_t>(header_field::bitpix, 0))(base); }},
    {"BitpixOfAnotherTypeAnalyze", crafted(ramp_layout(ImageForm::analyze_pair, DT_UINT8),
                                           field<std::int16_t>(header_field::bitpix, 32))},
    // nifticlib reads a volume count of 0 as one volume.
    {"NoVolumeCount", crafted(ramp_layout(ImageForm::nii_gz), dims({4, nx, ny, nz, 0}))},
    {"NoVolumeCountPair", crafted(ramp_layout(ImageForm::pair, DT_INT16), dims({4, nx, ny, nz, 0}))},
    {"ZeroFifthExtent", crafted(ramp_layout(ImageForm::nii, DT_FLOAT32, 2),
                                dims({5, nx, ny, nz, 2, 0}))},
    {"OffsetWithAFraction", crafted(ramp_layout(ImageForm::nii), voxels_at(356.75f))},
    {"OffsetPastAnExtension", crafted(ramp_layout(ImageForm::nii), [](CraftedImage& image) {
         // Has to come first, since it lengthens the header to 400 bytes and so makes room for the
         // extension written at 352.
         voxels_at(400.0f)(image);
         // A nonzero first byte of the extension flag says that extensions follow.
         image.header[348] = 1;
         // The size counts the whole extension, including these 8 bytes. It ends at 352 + 32 =
         // 384, which leaves 16 zero bytes before the voxels at 400.
         const std::int32_t extension[2] = {32, NIFTI_ECODE_COMMENT};
         std::memcpy(image.header.data() + 352, extension, sizeof extension); })},
    {"PairMagicInASingleFilePastTheFlag", crafted(ramp_layout(ImageForm::nii), magic("ni1"))},
    {"AnalyzeMagicInASingleFileGzPastTheFlag", crafted(ramp_layout(ImageForm::nii_gz),
                                                       magic("\0\0\0"))},
    // A pair's data file holds no header: any offset is where its voxels are.
    {"PairOffsetBelowTheHeaderSize", crafted(ramp_layout(ImageForm::pair), [](CraftedImage& image) {
         set_field(image, header_field::vox_offset, 100.0f);
         // Moves the voxels to where the field says. A reader that ignored the offset would take
         // the filler as floats with all bits set, which are NaN and not in the ramp.
         image.voxels.insert(image.voxels.begin(), 100, 0xff); })},
    {"AnalyzePairOffsetInsideWhatWouldBeAHeader",
     crafted(ramp_layout(ImageForm::analyze_pair, DT_INT16), [](CraftedImage& image) {
         set_field(image, header_field::vox_offset, 349.0f);
         // As 16-bit integers the filler reads 32639, far outside the ramp. The odd offset also
         // puts every two-byte voxel at an odd place in the file.
         image.voxels.insert(image.voxels.begin(), 349, 0x7f); })},
    {"SingleFileMagicInAPair", crafted(ramp_layout(ImageForm::pair), [](CraftedImage& image) {
         magic("n+1")(image);
         set_field(image, header_field::vox_offset, 352.0f);
         image.voxels.insert(image.voxels.begin(), 352, 0); })},
    {"ManyExtensions", [](const std::string& base) {
         const std::string path = base + ".nii.gz";
         write_bytes(path, image_bytes_with_extensions(ramp_layout(ImageForm::nii), 500), true);
         return path; }},
    {"BareName", [](const std::string& base) {
         write_image(base, ramp_layout(ImageForm::pair_gz));
         // The name has no extension, so both readers have to find the .hdr.gz and .img.gz files
         // themselves.
         return base; }},
    {"DataFileName", [](const std::string& base) {
         write_image(base, ramp_layout(ImageForm::pair));
         return base + ".img"; }},
    {"UpperCaseExtensions", [](const std::string& base) {
         write_image(base, ramp_layout(ImageForm::pair_gz));
         // Both files are renamed, so that no lower-case name is left for a search to fall back
         // on.
         fs::rename(base + ".hdr.gz", base + ".HDR.GZ");
         fs::rename(base + ".img.gz", base + ".IMG.GZ");
         return base + ".HDR.GZ"; }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Forms, HeaderRecordTest, ::testing::ValuesIn(record_cases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             // Becomes part of the test's name, so the names in a table must be
                             // unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Single files whose voxel data nifticlib takes from inside the 352 bytes of header and
// extension flag, without a word: the loader refuses them.
struct InsideCase {
    const char* name;
    Writer write;
    long start;  // where nifticlib starts the voxel data
};

void PrintTo(const InsideCase& c, std::ostream* out) { *out << c.name; }

using DataInsideTheHeaderTest = InTempFolder<InsideCase>;

// First shows that nifticlib really loads such a file, data included, and from which byte; then
// requires the loader to throw RunError while opening it, before any voxel is asked for.
TEST_P(DataInsideTheHeaderTest, NifticlibReadsItThereAndTheLoaderRefusesIt) {
    const std::string path = GetParam().write(dir_ + "/image");
    const NiftiImagePtr theirs(nifti_image_read(path.c_str(), 1));
    ASSERT_NE(theirs, nullptr);
    // The start used is not always the field's value: 351.9 becomes 351, and the version 2 file
    // with an offset of 0 starts at 348.
    EXPECT_EQ(theirs->iname_offset, GetParam().start);
    // A pair's magic could send the search to a separate data file; this makes sure that the
    // voxels came from the single file itself.
    EXPECT_STREQ(theirs->iname, path.c_str());
    ImageLines warnings;
    try {
        const OpenImage image(path, options, warnings);
        ADD_FAILURE() << "opened";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open image '" + path + "': its voxel data would start at byte " +
                      std::to_string(GetParam().start) +
                      ", inside the 352 bytes of header and extension flag");
    }
}

// clang-format off
const InsideCase inside_cases[] = {
    {"OffsetRightAfterTheHeader", crafted(ramp_layout(ImageForm::nii_gz), voxels_at(348.0f)), 348},
    {"OffsetInTheExtensionFlag", crafted(ramp_layout(ImageForm::nii), voxels_at(349.0f)), 349},
    {"OffsetWithAFractionInTheExtensionFlag", crafted(ramp_layout(ImageForm::nii),
                                                      voxels_at(351.9f)), 351},
    // The header itself read as voxels.
    {"PairMagicInASingleFile", crafted(ramp_layout(ImageForm::nii), magic_and_offset("ni1", 0.0f)),
     0},
    {"PairMagicInASingleFileOtherByteOrder", [](const std::string& base) {
         ImageLayout layout = ramp_layout(ImageForm::nii, DT_INT16);
         layout.other_byte_order = true;
         return crafted(layout, magic_and_offset("ni1", 200.0f))(base); }, 200},
    {"AnalyzeMagicInASingleFileGz", crafted(ramp_layout(ImageForm::nii_gz),
                                            magic_and_offset("\0\0\0", 0.0f)), 0},
    // nifticlib moves the offset of any single-file version, not only 1, to the header's end.
    {"OtherSingleFileVersion", crafted(ramp_layout(ImageForm::nii), magic_and_offset("n+2", 0.0f)),
     348},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(SingleFiles, DataInsideTheHeaderTest, ::testing::ValuesIn(inside_cases),
                         [](const ::testing::TestParamInfo<InsideCase>& info) {
                             return std::string(info.param.name);
                         });

// Run out of descriptors, the image cannot be opened, and the message says why; nifticlib would
// have said that it found no header file.
TEST(ImageOpen, RunningOutOfDescriptorsIsSaidSo) {
    const TempFolder temp("descriptors");
    const std::string dir = temp.path();
    // Written before the limit is lowered, as writing needs descriptors too.
    const std::string path = write_image(dir + "/image", ramp_layout(ImageForm::nii));
    // Runs in the child process of the death test, so the lowered limit and the used-up
    // descriptors do not reach the other tests. The exit code tells the outcome: 0 if the image
    // opened, 1 if it was refused with RunError, 2 if the limit could not be set.
    const auto open_with_every_descriptor_taken = [&] {
        // Made, and looked at by the sanitizers, while there are descriptors to do that with.
        ImageLines lines;
        ImageReport& warnings = lines;
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
        int last = -1;
        // dup hands out the lowest free descriptor and fails once none is left under the limit, so
        // `last` ends as the highest one taken, 63 if that was free. Standard input has to be open
        // for this to work.
        for (int fd = ::dup(STDIN_FILENO); fd >= 0; fd = ::dup(STDIN_FILENO)) last = fd;
        try {
            OpenImage image(path, options, warnings);
        } catch (const RunError& error) {
            // The sanitizers need descriptors of their own to look at the error.
            for (int fd = last; fd > last - 8; --fd) ::close(fd);
            std::fprintf(stderr, "%s\n", error.what());
            // Leaves at once, without running destructors or exit handlers in a process that has
            // hardly any descriptors.
            std::_Exit(1);
        }
        std::_Exit(0);
    };
    // The anchors make the message the whole of the standard error output, so an extra line fails
    // the test too. The folder's name varies and is matched loosely; the reason is the system's
    // text for EMFILE, so the error number has to survive until the message is built.
    EXPECT_EXIT(open_with_every_descriptor_taken(), ::testing::ExitedWithCode(1),
                "^cannot open image '[^']*/image\\.nii': Too many open files\n$");
}

// nifticlib would read these extensions for hours; passed over unread, they cost the time it
// takes to inflate them.
TEST(HeaderRecord, TwoMillionExtensionsArePassedOverUnread) {
    const TempFolder temp("extensions");
    const std::string dir = temp.path();
    const ImageLayout layout = ramp_layout(ImageForm::nii_gz);
    const std::string path = dir + "/image.nii.gz";
    write_bytes(path, image_bytes_with_extensions(layout, 2000000), true);
    ImageLines warnings;
    const VoxelGrid grid = read_reshape3D(path, options, warnings);
    // The same layout without extensions. Equal grids show that the loader found the voxels right
    // after the last of the two million, not merely that it finished. nifticlib is not called in
    // this test.
    const VoxelGrid plain = read_reshape3D(write_image(dir + "/plain", layout), options, warnings);
    EXPECT_EQ(grid.values, plain.values);
}

}  // namespace
