/*
 * Writes small images with write_image, reads them back through nifticlib and compares names,
 * headers and voxels with what was asked for. Each RoundTripCase becomes an ImageLayout in
 * layout_of, and its file is read in two ways: loaded by nifticlib, and as stored bytes through
 * stored_voxels. The crafted-bytes tests compare whole files, after decompression, with the bytes
 * built in memory from the same layout. The last test covers a path that cannot be written and
 * layouts that must be refused. Files go into a TempFolder local to each test, so the tests share
 * no state on disk.
 */
#include "image_writer.h"

#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Lets a unique_ptr own a nifti_image, whose header, names and voxels nifticlib frees together.
struct ImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};
using ImagePtr = std::unique_ptr<nifti_image, ImageFree>;

// nifti_read_header returns a single malloc'd block, so free is the matching release, not
// nifti_image_free.
struct HeaderFree {
    void operator()(nifti_1_header* header) const { std::free(header); }
};

// Copies the pattern without converting it. A trip through double would normally quiet a
// signalling NaN, turning 0x7FA00001 into 0x7FE00001.
float float_from_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Decoded independently of the writer, so that a wrong conversion there cannot hide here.
double voxel_value(int datatype, const unsigned char* voxels, std::size_t i) {
    // The argument only picks the type, and its value is overwritten. memcpy avoids an unaligned
    // or wrongly typed read, and double holds every value of the types below exactly, 32-bit
    // integers included.
    auto get = [voxels, i](auto value) {
        std::memcpy(&value, voxels + i * sizeof value, sizeof value);
        return static_cast<double>(value);
    };
    switch (datatype) {
        case DT_UINT8:
            return get(std::uint8_t{});
        case DT_INT8:
            return get(std::int8_t{});
        case DT_INT16:
            return get(std::int16_t{});
        case DT_UINT16:
            return get(std::uint16_t{});
        case DT_INT32:
            return get(std::int32_t{});
        case DT_UINT32:
            return get(std::uint32_t{});
        case DT_FLOAT32:
            return get(float{});
        case DT_FLOAT64:
            return get(double{});
    }
    // A datatype without a case fails the test here, so the 0 returned cannot pass unnoticed for a
    // voxel.
    ADD_FAILURE() << "no decoder for datatype " << datatype;
    return 0.0;
}

// The voxel bytes as stored, in this machine's order, located by nifticlib but not passed
// through its loader, which replaces non-finite floats by 0.
std::vector<unsigned char> stored_voxels(const std::string& path) {
    nifti_image* opened = nullptr;
    // This reads the header into `opened` and leaves the file open for the voxel bytes. The
    // ImagePtr takes ownership at once, so the early return frees the image as well.
    znzFile file = nifti_image_open(path.c_str(), "rb", &opened);
    const ImagePtr image(opened);
    if (file == nullptr || !image) {
        ADD_FAILURE() << "nifticlib cannot open " << path;
        return {};
    }
    // nvox counts the voxels over all dimensions, so a 4D image is read whole.
    std::vector<unsigned char> bytes(image->nvox * image->nbyper);
    // The voxels follow the header in a single file but start the separate data file of a pair, so
    // the offset has to come from the image.
    znzseek(file, image->iname_offset, SEEK_SET);
    const std::size_t got = znzread(bytes.data(), 1, bytes.size(), file);
    znzclose(file);
    EXPECT_EQ(got, bytes.size()) << path;
    // Bytes are swapped only when the file's order differs from this machine's. One-byte types
    // have a swapsize of 0, so the second test also keeps the division below from dividing by
    // zero.
    if (image->byteorder != nifti_short_order() && image->swapsize > 1)
        nifti_swap_Nbytes(bytes.size() / image->swapsize, image->swapsize, bytes.data());
    return bytes;
}

// NaN never equals itself, so it is matched by kind, without regard to payload. The sign is
// compared separately because -0 == 0 would let a lost minus sign through.
void expect_same(double got, double expected, std::size_t i, const char* where) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << where << " voxel " << i;
    } else {
        EXPECT_EQ(got, expected) << where << " voxel " << i;
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << where << " voxel " << i;
    }
}

// One image to write and what must come back. Exactly one of values and float_bits is filled, with
// one entry per voxel, and layout_of and the test choose their path by whether float_bits is
// empty.
struct RoundTripCase {
    const char* name;
    ImageForm form;
    bool other_byte_order;
    int datatype;
    // Only cases with values pass nt on to the layout, so a case with float_bits has to keep nt at
    // 1.
    int nx, ny, nz, nt;
    std::vector<double> values;                  // expected back, NaN matching NaN
    std::vector<std::uint32_t> float_bits = {};  // instead of values: exact float32 bits
    float scl_slope = 0.0f, scl_inter = 0.0f;
};

// Evenly spaced values that make a misplaced voxel visible: ramp(24, -1000, 97) runs from -1000 to
// 1231, and ramp(12, -0.75, 0.125) from -0.75 to 0.625 in steps that float32 holds exactly.
std::vector<double> ramp(int count, double start, double step) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(start + step * i);
    return values;
}

// There are six patterns, so a case that uses them needs six voxels, such as 3 x 2 x 1 or 2 x 1 x
// 3.
const std::vector<std::uint32_t> odd_floats = {
    0x7FA00001u,  // signalling NaN with a payload
    0xFFC00005u,  // negative quiet NaN with a payload
    0x80000000u,  // -0
    0x00000001u,  // smallest subnormal
    0xFF800000u,  // -inf
    0x3FC00000u,  // 1.5
};

std::vector<RoundTripCase> round_trip_cases() {
    return {
        {"Uint8Nii",
         ImageForm::nii,
         false,
         DT_UINT8,
         3,
         2,
         1,
         1,
         {0, 1, 127, 128, 200, 255},
         {},
         2.0f,
         -1.0f},
        {"Float32NiiOtherOrder",
         ImageForm::nii,
         true,
         DT_FLOAT32,
         3,
         2,
         1,
         1,
         {0.5, -0.0, nan, -inf, inf, 0.1f}},
        {"Int16NiiGz",
         ImageForm::nii_gz,
         false,
         DT_INT16,
         1,
         2,
         3,
         1,
         {-32768, -1, 0, 1, 300, 32767}},
        {"Uint16NiiGzOtherOrder",
         ImageForm::nii_gz,
         true,
         DT_UINT16,
         2,
         3,
         1,
         1,
         {0, 1, 255, 256, 40000, 65535},
         {},
         0.5f,
         10.0f},
        {"Int8Pair", ImageForm::pair, false, DT_INT8, 3, 1, 2, 1, {-128, -1, 0, 1, 100, 127}},
        {"Int32PairOtherOrder",
         ImageForm::pair,
         true,
         DT_INT32,
         3,
         2,
         1,
         1,
         {-2147483648.0, -1, 0, 65536, 2147483647, 123456789}},
        {"Uint32PairGz",
         ImageForm::pair_gz,
         false,
         DT_UINT32,
         3,
         2,
         1,
         1,
         {0, 1, 65536, 3000000000.0, 4294967295.0, 7}},
        {"Float64PairGzOtherOrder",
         ImageForm::pair_gz,
         true,
         DT_FLOAT64,
         3,
         2,
         1,
         1,
         {1e-300, -2.5, 0.1, nan, -inf, 1e300},
         {},
         3.0f,
         0.25f},
        {"Float32BitsAnalyze",
         ImageForm::analyze_pair,
         false,
         DT_FLOAT32,
         3,
         2,
         1,
         1,
         {},
         odd_floats,
         2.0f,
         1.0f},
        {"Float32BitsNiiGzOtherOrder",
         ImageForm::nii_gz,
         true,
         DT_FLOAT32,
         2,
         1,
         3,
         1,
         {},
         odd_floats},
        {"Int16FourDAnalyzeOtherOrder",
         ImageForm::analyze_pair,
         true,
         DT_INT16,
         3,
         2,
         2,
         2,
         ramp(24, -1000, 97),
         {},
         2.0f,
         1.0f},
        {"Float32FourDNiiGzOtherOrder", ImageForm::nii_gz, true, DT_FLOAT32, 2, 2, 1, 3,
         ramp(12, -0.75, 0.125)},
    };
}

// Builds the layout through the same helpers other tests use, then sets the fields that those
// calls do not take: byte order, scaling and, for values, the fourth dimension.
ImageLayout layout_of(const RoundTripCase& c) {
    ImageLayout layout;
    if (!c.float_bits.empty()) {
        std::vector<float> floats;
        // The bits go in as floats rather than through values, which are doubles and could not
        // carry a NaN's exact pattern.
        for (std::uint32_t bits : c.float_bits) floats.push_back(float_from_bits(bits));
        layout = float32_image(c.nx, c.ny, c.nz, floats, c.form);
    } else {
        layout = values_image(c.nx, c.ny, c.nz, c.datatype, c.values, c.form);
        layout.nt = c.nt;
    }
    layout.other_byte_order = c.other_byte_order;
    layout.scl_slope = c.scl_slope;
    layout.scl_inter = c.scl_inter;
    return layout;
}

// The path write_image must return. For a pair that is the header, not the data file, and the
// default branch serves both the plain pair and the ANALYZE pair.
std::string expected_name(const std::string& base, ImageForm form) {
    switch (form) {
        case ImageForm::nii:
            return base + ".nii";
        case ImageForm::nii_gz:
            return base + ".nii.gz";
        case ImageForm::pair_gz:
            return base + ".hdr.gz";
        default:
            return base + ".hdr";
    }
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, NiftiImageReadGivesBackWhatWasWritten) {
    const RoundTripCase& c = GetParam();
    const TempFolder temp("image_writer");
    const std::string base = temp.path() + "/image";
    const std::string path = write_image(base, layout_of(c));
    ASSERT_EQ(path, expected_name(base, c.form));

    // The 1 asks for the voxels as well as the header.
    const ImagePtr image(nifti_image_read(path.c_str(), 1));
    ASSERT_TRUE(image);
    // A single time point must be written as a 3D image, not as a 4D one with a last dimension of
    // 1.
    EXPECT_EQ(image->ndim, c.nt > 1 ? 4 : 3);
    EXPECT_EQ(image->nx, c.nx);
    EXPECT_EQ(image->ny, c.ny);
    EXPECT_EQ(image->nz, c.nz);
    EXPECT_EQ(image->nt, c.nt);
    EXPECT_EQ(image->datatype, c.datatype);
    const int native = nifti_short_order();  // LSB_FIRST 1 or MSB_FIRST 2
    // The two order codes are 1 and 2, so 3 - native gives the other one: 3 - 1 = 2 and 3 - 2 = 1.
    EXPECT_EQ(image->byteorder, c.other_byte_order ? 3 - native : native);
    const int expected_type = c.form == ImageForm::analyze_pair ? NIFTI_FTYPE_ANALYZE
                              : c.form == ImageForm::nii || c.form == ImageForm::nii_gz
                                  ? NIFTI_FTYPE_NIFTI1_1
                                  : NIFTI_FTYPE_NIFTI1_2;
    EXPECT_EQ(image->nifti_type, expected_type);

    // These two size checks stop the test before the loop could index past the expected values or
    // the stored bytes.
    ASSERT_EQ(image->nvox, c.float_bits.empty() ? c.values.size() : c.float_bits.size());
    const std::vector<unsigned char> stored = stored_voxels(path);
    ASSERT_EQ(stored.size(), image->nvox * image->nbyper);
    const auto* loaded = static_cast<const unsigned char*>(image->data);
    for (std::size_t i = 0; i < image->nvox; ++i) {
        double expected = 0.0;
        if (!c.float_bits.empty()) {
            // Stored float patterns are compared as integers, because a comparison of floats could
            // not tell one NaN payload from another.
            std::uint32_t bits;
            std::memcpy(&bits, stored.data() + 4 * i, 4);
            EXPECT_EQ(bits, c.float_bits[i]) << "stored voxel " << i;
            expected = float_from_bits(c.float_bits[i]);
        } else {
            expected = c.values[i];
            expect_same(voxel_value(c.datatype, stored.data(), i), expected, i, "stored");
        }
        // nifti_image_read hands on every finite value but turns NaN and infinities into 0.
        expect_same(voxel_value(c.datatype, loaded, i), std::isfinite(expected) ? expected : 0.0, i,
                    "loaded");
    }

    // The header holds the scaling in every form, but nifticlib hands it on only for NIfTI:
    // in ANALYZE those bytes are unused fields that it does not read.
    int swapped = -1;
    // The header is read a second time on its own to see the raw scaling fields. `swapped` reports
    // whether its bytes had to be turned to this machine's order, and starts at -1 so that an
    // unset result matches neither answer.
    const std::unique_ptr<nifti_1_header, HeaderFree> header(
        nifti_read_header(path.c_str(), &swapped, 1));
    ASSERT_TRUE(header);
    EXPECT_EQ(swapped, c.other_byte_order ? 1 : 0);
    EXPECT_EQ(header->scl_slope, c.scl_slope);
    EXPECT_EQ(header->scl_inter, c.scl_inter);
    const bool analyze = c.form == ImageForm::analyze_pair;
    EXPECT_EQ(image->scl_slope, analyze ? 0.0f : c.scl_slope);
    EXPECT_EQ(image->scl_inter, analyze ? 0.0f : c.scl_inter);
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Forms, RoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns the content after decompression when gzip is set. Comparisons therefore cover what was
// stored, not the compressed stream, which may differ for equal content.
std::vector<unsigned char> file_bytes(const std::string& path, bool gzip) {
    znzFile file = znzopen(path.c_str(), "rb", gzip ? 1 : 0);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    std::size_t got = 0;
    // The size is not known beforehand for compressed content, so blocks are appended until a read
    // gives nothing more.
    while ((got = znzread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    znzclose(file);
    return bytes;
}

// Damaged files are crafted from nifti_header_bytes and voxel_bytes; they are only worth
// something if they give exactly the file nifticlib's own writer makes.
class CraftedBytesTest : public ::testing::TestWithParam<ImageForm> {};

TEST_P(CraftedBytesTest, HeaderAndVoxelBytesAreWhatNifticlibWrites) {
    const ImageForm form = GetParam();
    // 4 x 3 x 2 gives 24 voxels, one for each step of the ramp from -300 to 367.
    ImageLayout layout = values_image(4, 3, 2, DT_INT16, ramp(24, -300, 29), form);
    layout.scl_slope = 0.5f;
    layout.scl_inter = -2.0f;
    const TempFolder temp("crafted");
    const std::string base = temp.path() + "/image";
    const std::string path = write_image(base, layout);
    const bool gzip = form == ImageForm::nii_gz || form == ImageForm::pair_gz;

    const std::vector<unsigned char> header = nifti_header_bytes(layout);
    const std::vector<unsigned char> voxels = voxel_bytes(layout);
    // A NIfTI header is 348 bytes followed by 4 extension bytes, and ANALYZE has no such
    // extension. The voxels are 24 values of 2 bytes, hence 48.
    EXPECT_EQ(header.size(), form == ImageForm::analyze_pair ? 348u : 352u);
    EXPECT_EQ(voxels.size(), 48u);
    if (form == ImageForm::nii || form == ImageForm::nii_gz) {
        // In a single file the voxels must follow the 352 header bytes with no gap, so joining the
        // two parts gives the whole file.
        std::vector<unsigned char> whole = header;
        whole.insert(whole.end(), voxels.begin(), voxels.end());
        EXPECT_EQ(file_bytes(path, gzip), whole);
    } else {
        EXPECT_EQ(file_bytes(path, gzip), header);
        const std::string data = base + (gzip ? ".img.gz" : ".img");
        EXPECT_EQ(file_bytes(data, gzip), voxels);
    }
}

// Names are looked up by the enumerator's number, so this list must keep the order of ImageForm
// and needs a new entry for each new form.
std::string form_name(const ::testing::TestParamInfo<ImageForm>& info) {
    const char* const names[] = {"Nii", "NiiGz", "Pair", "PairGz", "Analyze"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Forms, CraftedBytesTest,
                         ::testing::Values(ImageForm::nii, ImageForm::nii_gz, ImageForm::pair,
                                           ImageForm::pair_gz, ImageForm::analyze_pair),
                         form_name);

TEST(WriteImageTest, ReportsTheFileAndReasonOrRejectsAnIncompleteSpec) {
    const TempFolder temp("unwritable");
    const std::string missing = temp.path() + "/no/such/folder/image";
    // Both byte orders are tried because each must report the same path and reason when the file
    // cannot be made.
    for (const bool other_order : {false, true}) {
        ImageLayout layout = float32_image(2, 1, 1, {0.25f, 0.5f}, ImageForm::pair_gz);
        layout.other_byte_order = other_order;
        try {
            write_image(missing, layout);
            // Reached only if write_image returned, which would mean that the failure was
            // swallowed.
            ADD_FAILURE() << "no error for a missing folder, other order " << other_order;
        } catch (const ImageWriteError& e) {
            EXPECT_EQ(e.path, missing + ".hdr.gz");
            EXPECT_EQ(e.reason, "No such file or directory");
        }
    }

    // Two voxels but one value. The folder is missing here too, yet invalid_argument is expected,
    // so the layout has to be checked before the file is opened.
    ImageLayout short_values;
    short_values.nx = 2;
    short_values.values = {1.0};
    EXPECT_THROW(write_image(missing, short_values), std::invalid_argument);
    ImageLayout unknown_type = float32_image(1, 1, 1, {1.0f});
    unknown_type.datatype = 12345;
    EXPECT_THROW(write_image(missing, unknown_type), std::invalid_argument);
}

}  // namespace
