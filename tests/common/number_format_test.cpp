#include "common/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/roi_table.h"

namespace {

struct FormatCase {
    float value;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.text; }

class NumberFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NumberFormatTest, WritesSixSignificantDigitsLikeAStream) {
    EXPECT_EQ(format_number(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NumberFormatTest,
    ::testing::Values(FormatCase{0.4523f, "0.4523"}, FormatCase{0.45234567f, "0.452346"},
                      FormatCase{0.0f, "0"}, FormatCase{-0.0f, "-0"}, FormatCase{1234.0f, "1234"},
                      FormatCase{123456.0f, "123456"}, FormatCase{999999.5f, "1e+06"},
                      FormatCase{1000000.0f, "1e+06"}, FormatCase{1234567.0f, "1.23457e+06"},
                      FormatCase{0.0001f, "0.0001"}, FormatCase{0.000025f, "2.5e-05"},
                      FormatCase{0.5f, "0.5"}, FormatCase{0.45678912f, "0.456789"},
                      FormatCase{-0.25f, "-0.25"}, FormatCase{150.0f, "150"},
                      FormatCase{std::numeric_limits<float>::infinity(), "inf"},
                      FormatCase{-std::numeric_limits<float>::infinity(), "-inf"},
                      FormatCase{std::numeric_limits<float>::quiet_NaN(), "nan"}));

TEST(NumberFormat, NanKeepsItsSignBit) {
    const std::uint32_t bits = 0xffc00000u;  // the quotient 0/0 on x86-64
    float negative_nan;
    std::memcpy(&negative_nan, &bits, sizeof bits);
    EXPECT_EQ(format_number(negative_nan), "-nan");
}

TEST(NumberFormat, EmptyRegionQuotientIsWrittenAsMinusNan) {
    volatile float zero = 0.0f;
    EXPECT_EQ(roi_table_row("CST-R", zero / zero, zero), "CST-R,-nan,0\n");
}

TEST(RoiTableRow, LabelIsWrittenByteForByte) {
    EXPECT_EQ(roi_table_row(" odd label\t", 0.5f, 12.0f), " odd label\t,0.5,12\n");
    EXPECT_STREQ(roi_table_header, "Tract,Average,nVoxels\n");
}

}  // namespace
