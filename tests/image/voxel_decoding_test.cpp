/*
 * Checks how raw stored voxels become floats, and which type codes can be decoded at all. The
 * tests that decode go through one helper, which lays typed values out as bytes and hands them to
 * decode_voxels with a matching type description. Plain values are compared as floats. Where NaN
 * payloads or the sign of zero matter, the bits are compared instead, because float equality would
 * miss them.
 */
#include "image/voxel_decoding.h"

#include <gtest/gtest.h>
#include <nifti1.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Stored has to be the C++ type that `code` stands for, since the bit width comes from
// sizeof(Stored) and nothing here compares the two. The default slope of 0 means no scaling.
template <typename Stored>
std::vector<float> decode(const std::vector<Stored>& stored, int code, float slope = 0.0f,
                          float intercept = 0.0f) {
    std::vector<unsigned char> raw(stored.size() * sizeof(Stored));
    std::memcpy(raw.data(), stored.data(), raw.size());
    std::vector<float> values(stored.size());
    decode_voxels(raw.data(), stored.size(),
                  ImageDataType{code, 8u * sizeof(Stored), slope, intercept}, values.data());
    return values;
}

TEST(VoxelDecoding, IntegersBecomeTheirValuesByType) {
    EXPECT_EQ(decode<std::uint8_t>({200, 255, 127, 0}, DT_UINT8),
              (std::vector<float>{200, 255, 127, 0}));
    EXPECT_EQ(decode<std::int8_t>({-128, -1, 127}, DT_INT8), (std::vector<float>{-128, -1, 127}));
    EXPECT_EQ(decode<std::int16_t>({-32768, 100, 32767}, DT_INT16),
              (std::vector<float>{-32768, 100, 32767}));
    EXPECT_EQ(decode<std::uint16_t>({40000, 65535}, DT_UINT16), (std::vector<float>{40000, 65535}));
    // A float has 24 bits of precision, so 16777217 (2^24 + 1) lies halfway between two floats and
    // rounds to the even one, 16777216.
    EXPECT_EQ(decode<std::int32_t>({3, 1, -7, 16777217}, DT_INT32),
              (std::vector<float>{3, 1, -7, 16777216}));
    // 4000000000 is above the signed 32-bit range, so reading it as signed would give a negative
    // value. It is a multiple of 256, the float spacing at that size, and so converts exactly.
    EXPECT_EQ(decode<std::uint32_t>({4000000000u, 3}, DT_UINT32),
              (std::vector<float>{4000000000.0f, 3}));
}

TEST(VoxelDecoding, FloatsKeepTheirBitsWithoutScaling) {
    // Two NaNs, both infinities, negative zero, the smallest subnormal and 0.1f.
    const std::vector<std::uint32_t> bits = {0x7fc00001u, 0xffc00000u, 0x7f800000u, 0xff800000u,
                                             0x80000000u, 0x00000001u, 0x3dcccccdu};
    std::vector<float> stored(bits.size());
    std::memcpy(stored.data(), bits.data(), bits.size() * sizeof(float));
    const std::vector<float> values = decode<float>(stored, DT_FLOAT32);
    std::vector<std::uint32_t> decoded(values.size());
    std::memcpy(decoded.data(), values.data(), values.size() * sizeof(float));
    // Comparing the floats themselves would fail on the NaNs, which never equal themselves, and
    // would accept +0 for -0.
    EXPECT_EQ(decoded, bits);
}

TEST(VoxelDecoding, SlopeOneWithInterceptZeroKeepsEveryBit) {
    // -0 and a signalling NaN are the bits that slope * stored + intercept would change.
    const std::vector<std::uint32_t> bits = {0x80000000u, 0x7f800001u, 0xffc00000u,
                                             0x00000001u, 0x3f7fffffu, 0xc2f6e979u};
    std::vector<float> stored(bits.size());
    std::memcpy(stored.data(), bits.data(), bits.size() * sizeof(float));
    const ImageDataType identity{DT_FLOAT32, 32u, 1.0f, 0.0f};
    EXPECT_TRUE(is_plain_float(identity));
    const std::vector<float> values = decode<float>(stored, DT_FLOAT32, 1.0f, 0.0f);
    std::vector<std::uint32_t> decoded(values.size());
    std::memcpy(decoded.data(), values.data(), values.size() * sizeof(float));
    EXPECT_EQ(decoded, bits);
    EXPECT_EQ(decode<std::int32_t>({16777217, -7}, DT_INT32, 1.0f, 0.0f),
              (std::vector<float>{16777216, -7}));
    // Slope 1 with another intercept, or another slope with intercept 0, still scales.
    EXPECT_FALSE(is_plain_float(ImageDataType{DT_FLOAT32, 32u, 1.0f, 0.5f}));
    EXPECT_EQ(decode<float>({-0.0f}, DT_FLOAT32, 1.0f, 0.5f), (std::vector<float>{0.5f}));
    EXPECT_EQ(decode<float>({3.0f}, DT_FLOAT32, 2.0f, 0.0f), (std::vector<float>{6.0f}));
}

TEST(VoxelDecoding, FiniteNonZeroSlopeScalesInDoubleAndRoundsOnce) {
    // 100 * 2 + 5 = 205 and -3 * 2 + 5 = -1.
    EXPECT_EQ(decode<std::int16_t>({100, -3}, DT_INT16, 2.0f, 5.0f), (std::vector<float>{205, -1}));
    EXPECT_EQ(decode<std::uint8_t>({200}, DT_UINT8, 0.5f, -1.0f), (std::vector<float>{99}));
    // 0.1f * 6 + 0.1f rounded once is 0.699999988f; rounding the product to single first
    // would give 0.700000048f.
    EXPECT_EQ(decode<std::int16_t>({6}, DT_INT16, 0.1f, 0.1f)[0], 0.699999988f);
    // A slope of 0 switches off the intercept too: the result is 100, not 5 or 105.
    EXPECT_EQ(decode<std::int16_t>({100}, DT_INT16, 0.0f, 5.0f), (std::vector<float>{100}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(decode<float>({nan}, DT_FLOAT32, 2.0f, 1.0f)[0]));
}

TEST(VoxelDecoding, OnlyIntegerAndSingleFloatTypesAreDecodable) {
    for (const int code :
         {DT_UINT8, DT_INT8, DT_INT16, DT_UINT16, DT_INT32, DT_UINT32, DT_FLOAT32}) {
        EXPECT_TRUE(is_decodable_type(code)) << code;
    }
    // The 64-bit integers and doubles are refused along with the colour, complex and unknown
    // codes.
    for (const int code : {DT_RGB24, DT_RGBA32, DT_FLOAT64, DT_INT64, DT_UINT64, DT_COMPLEX64,
                           DT_FLOAT128, DT_COMPLEX128, DT_COMPLEX256, DT_BINARY, 0, 12345}) {
        EXPECT_FALSE(is_decodable_type(code)) << code;
    }
}

}  // namespace
