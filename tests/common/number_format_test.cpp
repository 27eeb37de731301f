/*
 * Checks that floats are turned into the same text as printf's %g, first on a short list of known
 * results and then on a large sweep with snprintf as the reference. The sweep builds its floats
 * from bit patterns, so that it can step through neighbouring values and both signs. The last
 * tests cover the sign of a NaN and the table row that is put together from such numbers.
 */
#include "common/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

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

// Six digits are kept, so 999999.5 rounds up to a seventh digit and changes to 1e+06, while 123456
// stays plain. At the small end 0.0001 is still plain and 0.000025 has an exponent.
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

std::string printf_g(float value) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::string(text, static_cast<std::size_t>(length));
}

float float_of(std::uint32_t bits) {
    float value;
    // Copies the bit pattern unchanged; a cast would convert the integer's value instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The tables' numbers are written without printf where they can be: every float must still
// come out as printf writes it.
TEST(NumberFormat, EveryKindOfFloatIsWrittenAsPrintfWritesIt) {
    std::size_t differing = 0;
    const auto expect_printf = [&](float value) {
        if (format_number(value) == printf_g(value)) return;
        // Only the first ten differences are printed, but counting goes on for the final check.
        if (++differing <= 10)
            ADD_FAILURE() << printf_g(value) << " written as " << format_number(value);
    };
    // A spread over every sign, exponent and mantissa.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 4093) {
        expect_printf(float_of(static_cast<std::uint32_t>(bits)));
    }
    // Every float near where the notation or the number of digits changes.
    for (const float edge : {1e-4f, 1e-3f, 0.01f, 0.1f, 1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f,
                             100000.0f, 999999.0f, 1e6f, 0.999999f, 0.0999999f}) {
        std::uint32_t bits;
        std::memcpy(&bits, &edge, sizeof bits);
        // Adjacent bit patterns are adjacent floats, so this visits the 3000 floats below each
        // edge, the edge itself and the 2999 above it.
        for (std::uint32_t k = bits - 3000; k != bits + 3000; ++k) {
            expect_printf(float_of(k));
            expect_printf(-float_of(k));
        }
    }
    // Halfway cases, which printf rounds to even: only whole halves of six-digit numbers are
    // floats.
    for (int k = 100000; k < 1000000; ++k) expect_printf(static_cast<float>(k) + 0.5f);
    // FA values and voxel counts, densely.
    for (std::uint32_t bits = 0x3c000000u; bits < 0x3f800000u; bits += 97)
        expect_printf(float_of(bits));
    EXPECT_EQ(differing, 0u);
}

TEST(NumberFormat, NanKeepsItsSignBit) {
    const std::uint32_t bits = 0xffc00000u;  // the quotient 0/0 on x86-64
    float negative_nan;
    std::memcpy(&negative_nan, &bits, sizeof bits);
    EXPECT_EQ(format_number(negative_nan), "-nan");
}

TEST(NumberFormat, EmptyRegionQuotientIsWrittenAsMinusNan) {
    // volatile keeps the compiler from working out 0/0 beforehand, so the processor makes the NaN
    // and its sign.
    volatile float zero = 0.0f;
    EXPECT_EQ(roi_table_row("CST-R", zero / zero, zero), "CST-R,-nan,0\n");
}

TEST(RoiTableRow, LabelIsWrittenByteForByte) {
    EXPECT_EQ(roi_table_row(" odd label\t", 0.5f, 12.0f), " odd label\t,0.5,12\n");
    EXPECT_STREQ(roi_table_header, "Tract,Average,nVoxels\n");
}

}  // namespace
