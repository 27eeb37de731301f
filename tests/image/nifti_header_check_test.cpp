/*
 * Feeds header bytes held in memory to nifti_header_fault and compares the text it returns with
 * the one expected. A case starts from a small image built in one form and byte order, changes or
 * cuts its header, and passes the bytes on with their count and the kind of file they stand for.
 * The table covers both the faults that must be named and the oddities that must pass because
 * nifticlib reads such files. The messages are compared whole, so a change of wording or number
 * format in the check has to be made here too.
 */
#include "nifti_header_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "crafted_image.h"

namespace {

// One row of the table. The change is a function and not a finished header, because it works on
// the image that the test has just built in the row's form and byte order.
struct HeaderCase {
    const char* name;
    // Settles the layout of the small image and also whether its bytes are checked as a single
    // file or as a pair's header. A later change of the magic leaves this as it was.
    ImageForm form;
    // With true the header's numbers are stored in the opposite byte order. The messages must
    // still show the plain values: a stored size of 540 is reported as 540, not as its swapped
    // bytes.
    bool other_byte_order;
    std::function<void(CraftedImage&)> spoil;
    std::string fault;  // empty: the header is fit to read
};

// Found by GoogleTest through the type's namespace, this names the row in a failure; without it
// the raw bytes of the struct would be printed.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderFaultTest : public ::testing::TestWithParam<HeaderCase> {};

// The kind comes from the form, not from the magic, so a row can put the two at odds. "ni1" with
// offset 0 is a fault in a single file, where the data would overlap the header, yet offset 0 is
// fine in a real pair, whose data have their own file.
HeaderFile header_file_of(ImageForm form) {
    return form == ImageForm::nii || form == ImageForm::nii_gz ? HeaderFile::single_file
                                                               : HeaderFile::pair_header;
}

TEST_P(HeaderFaultTest, NamesTheFirstFaultOrNone) {
    const HeaderCase& c = GetParam();
    CraftedImage image = small_image(c.form, c.other_byte_order);
    // Must come before the pointer and the size are taken below, since cutting the header changes
    // its size. After cut_to(0) the size is 0, and the check has to answer from that alone without
    // reading a byte.
    c.spoil(image);
    const std::optional<std::string> fault =
        nifti_header_fault(image.header.data(), image.header.size(), header_file_of(c.form));
    // No fault becomes the empty text, which is how the table marks a header fit to read.
    EXPECT_EQ(fault.value_or(""), c.fault);
}

// Leaves the image as built. The rows that use it show that the starting image is itself fit to
// read, so a fault in another row of the same form and order comes from that row's change.
void keep(CraftedImage&) {}

// The size is captured by value because the function runs later, when the test calls it. The rows
// use 0, which has a message of its own, and 347, one byte less than a header needs.
std::function<void(CraftedImage&)> cut_to(std::size_t size) {
    return [size](CraftedImage& image) { image.header.resize(size); };
}

// The expected text when the data of a single file would start before byte 352, which is 348 bytes
// of header plus 4 of extension flag. The start is given in whole bytes: 351.5 is reported as 351,
// while 352.5 counts as 352 and passes. It is the start after nifticlib's own correction, so "n+2"
// with offset 0 gives 348. Offset 0 with "n+1" in a pair gets a different message.
std::string inside_the_header(int start) {
    return "its voxel data would start at byte " + std::to_string(start) +
           ", inside the 352 bytes of header and extension flag";
}

// The largest extent that a 16-bit dim entry can hold. Four of these times 2 is just under 2^61
// voxels, which at four bytes each stays just under 2^63. Five of them come to almost 2^75 voxels,
// too many for a 64-bit count whatever the voxel width. A 0 among five of them changes nothing,
// because it counts as 1.
constexpr std::int16_t max16 = std::numeric_limits<std::int16_t>::max();

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderFaultTest,
    ::testing::Values(
        HeaderCase{"Nii", ImageForm::nii, false, keep, ""},
        HeaderCase{"NiiOtherOrder", ImageForm::nii, true, keep, ""},
        HeaderCase{"Pair", ImageForm::pair, false, keep, ""},
        HeaderCase{"Analyze", ImageForm::analyze_pair, false, keep, ""},
        HeaderCase{"AnalyzeOtherOrder", ImageForm::analyze_pair, true, keep, ""},
        HeaderCase{"Empty", ImageForm::nii, false, cut_to(0), "the file is empty"},
        HeaderCase{"OneByteShort", ImageForm::nii, false, cut_to(347),
                   "the file holds only 347 bytes, fewer than the 348 of a header"},
        HeaderCase{"SizeWrong", ImageForm::nii, false,
                   field<std::int32_t>(header_field::sizeof_hdr, 123), "header size is 123, not 348"},
        HeaderCase{"SizeWrongOtherOrder", ImageForm::pair, true,
                   field<std::int32_t>(header_field::sizeof_hdr, 540), "header size is 540, not 348"},
        HeaderCase{"NiftiTwoSize", ImageForm::nii, false,
                   field<std::int32_t>(header_field::sizeof_hdr, 540), "header size is 540, not 348"},
        HeaderCase{"OneDimension", ImageForm::nii, false, dims({1, 12}), ""},
        HeaderCase{"SevenDimensions", ImageForm::nii, false, dims({7, 3, 2, 2, 1, 1, 1, 1}), ""},
        HeaderCase{"NoDimension", ImageForm::nii, false, dims({0}), "dim[0] is 0, not 1 to 7"},
        HeaderCase{"EightDimensions", ImageForm::analyze_pair, true, dims({8}),
                   "dim[0] is 8, not 1 to 7"},
        HeaderCase{"ZeroExtent", ImageForm::nii, false, dims({3, 3, 2, 0}),
                   "extent 3 is 0, not 1 or more"},
        HeaderCase{"ZeroFirstExtent", ImageForm::pair, false, dims({4, 0, 2, 2, 1}),
                   "extent 1 is 0, not 1 or more"},
        // nifticlib reads a volume count of 0 as 1.
        HeaderCase{"NoVolumeCount", ImageForm::nii, false, dims({4, 3, 2, 2, 0}), ""},
        HeaderCase{"NoVolumeCountOtherOrder", ImageForm::analyze_pair, true,
                   dims({4, 3, 2, 2, 0}), ""},
        HeaderCase{"ZeroFifthExtent", ImageForm::nii_gz, false, dims({5, 3, 2, 2, 2, 0}), ""},
        HeaderCase{"NegativeVolumeCount", ImageForm::nii, false, dims({4, 3, 2, 2, -1}),
                   "extent 4 is -1, not 0 or more"},
        HeaderCase{"NegativeSeventhExtentOtherOrder", ImageForm::pair, true,
                   dims({7, 3, 2, 2, 1, 1, 1, -7}), "extent 7 is -7, not 0 or more"},
        HeaderCase{"NegativeExtentOtherOrder", ImageForm::nii, true, dims({3, -1}),
                   "extent 1 is -1, not 1 or more"},
        HeaderCase{"ExtentBeyondTheCountIsNotLookedAt", ImageForm::nii, false, dims({2, 6, 2, 0}),
                   ""},
        HeaderCase{"LargestCountableExtents", ImageForm::nii, false,
                   dims({5, max16, max16, max16, max16, 2}), ""},
        HeaderCase{"OverflowingExtents", ImageForm::nii, false,
                   dims({5, max16, max16, max16, max16, max16}),
                   "its extents 32767 x 32767 x 32767 x 32767 x 32767 hold more bytes than can be "
                   "counted"},
        HeaderCase{"LargestExtentsWithoutAVolumeCount", ImageForm::nii, false,
                   dims({4, max16, max16, max16, 0}), ""},
        // nifticlib counts the 0 as 1, so the bytes of the other extents still overflow.
        HeaderCase{"ExtentOfZeroAmongOverflowingOnes", ImageForm::nii, false,
                   dims({6, max16, max16, max16, max16, 0, max16}),
                   "its extents 32767 x 32767 x 32767 x 32767 x 0 x 32767 hold more bytes than "
                   "can be counted"},
        HeaderCase{"UnknownType", ImageForm::nii, false,
                   field<std::int16_t>(header_field::datatype, 3),
                   "data type 3 is not a readable NIfTI-1 data type"},
        HeaderCase{"BinaryType", ImageForm::nii, false,
                   field<std::int16_t>(header_field::datatype, 1),
                   "data type 1 is not a readable NIfTI-1 data type"},
        // nifticlib takes the voxel width from the data type and never reads bitpix.
        HeaderCase{"BitpixOfAnotherType", ImageForm::pair, false,
                   field<std::int16_t>(header_field::bitpix, 8), ""},
        HeaderCase{"BitpixZero", ImageForm::nii, false,
                   field<std::int16_t>(header_field::bitpix, 0), ""},
        HeaderCase{"BitpixNegativeOtherOrder", ImageForm::nii_gz, true,
                   field<std::int16_t>(header_field::bitpix, -32), ""},
        HeaderCase{"TypeAndBitpixChangedTogether", ImageForm::nii, false,
                   [](CraftedImage& image) {
                       // Two fields change in one step here, where the other type and bitpix rows
                       // change just one. The pair agrees and passes, but the agreement is not
                       // what makes it pass: the bitpix rows above pass without it.
                       set_field<std::int16_t>(image, header_field::datatype, 64);
                       set_field<std::int16_t>(image, header_field::bitpix, 64);
                   },
                   ""},
        HeaderCase{"OffsetAtTheEndOfTheHeader", ImageForm::nii, false,
                   field<float>(header_field::vox_offset, 348.0f), inside_the_header(348)},
        HeaderCase{"OffsetInTheExtensionFlag", ImageForm::nii_gz, true,
                   field<float>(header_field::vox_offset, 351.5f), inside_the_header(351)},
        HeaderCase{"OffsetWithAFractionAfterTheExtensionFlag", ImageForm::nii, false,
                   field<float>(header_field::vox_offset, 352.5f), ""},
        HeaderCase{"PairMagicInASingleFile", ImageForm::nii, false, magic_and_offset("ni1", 0.0f),
                   inside_the_header(0)},
        HeaderCase{"PairMagicInASingleFileOtherOrder", ImageForm::nii_gz, true,
                   magic_and_offset("ni1", 349.0f), inside_the_header(349)},
        HeaderCase{"AnalyzeMagicInASingleFile", ImageForm::nii, false,
                   magic_and_offset("\0\0\0", 100.75f), inside_the_header(100)},
        HeaderCase{"PairMagicInASingleFileAfterTheExtensionFlag", ImageForm::nii, false,
                   magic_and_offset("ni1", 352.0f), ""},
        // nifticlib moves the offset of any single-file version to the end of the header.
        HeaderCase{"OtherSingleFileVersion", ImageForm::nii, false, magic_and_offset("n+2", 0.0f),
                   inside_the_header(348)},
        HeaderCase{"PairOffsetInsideWhatWouldBeAHeader", ImageForm::pair, false,
                   field<float>(header_field::vox_offset, 348.0f), ""},
        HeaderCase{"AnalyzePairOffsetInsideWhatWouldBeAHeader", ImageForm::analyze_pair, true,
                   field<float>(header_field::vox_offset, 10.0f), ""},
        HeaderCase{"SingleFileMagicInAPairOffsetZero", ImageForm::pair, false,
                   magic_and_offset("n+1", 0.0f), "the voxel data offset 0 lies inside the header"},
        HeaderCase{"OffsetOneByteIntoTheHeader", ImageForm::nii, false,
                   field<float>(header_field::vox_offset, 347.0f),
                   "the voxel data offset 347 lies inside the header"},
        HeaderCase{"PairOffsetZero", ImageForm::pair, false,
                   field<float>(header_field::vox_offset, 0.0f), ""},
        HeaderCase{"PairOffsetNegative", ImageForm::pair, true,
                   field<float>(header_field::vox_offset, -0.5f),
                   "the voxel data offset -0.5 is negative"},
        HeaderCase{"OffsetInfinite", ImageForm::nii, false,
                   field<float>(header_field::vox_offset, std::numeric_limits<float>::infinity()),
                   "the voxel data offset inf is not a number of bytes"},
        HeaderCase{"OffsetOfTwoGigabytes", ImageForm::nii, false,
                   field<float>(header_field::vox_offset, 2147483648.0f),
                   "the voxel data offset 2.14748e+09 is beyond the 2147483647 bytes an offset "
                   "can reach"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
