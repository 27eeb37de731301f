// JSON strings: what is escaped, what passes through, and what becomes U+FFFD.
#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    const char* name;
    // A std::string, not a pointer, so that a text can hold a NUL byte; such cases pass the length
    // explicitly, as in 3 for a, NUL and b.
    std::string text;
    std::string json;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, IsQuotedAndEscaped) {
    EXPECT_EQ(json_string(GetParam().text), GetParam().json);
}

const std::string fffd = "\xEF\xBF\xBD";

// Each byte that is not part of a valid sequence becomes one U+FFFD of its own: the cut-off E2 82
// gives two, and the overlong C0 AF E0 80 AF gives five. The byte after a broken sequence is kept,
// as the z in two cases shows. When adding a case, note that a \x escape takes in all hex digits
// that follow it, so the next character must not be one.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(
        EscapeCase{"Empty", "", "\"\""},
        EscapeCase{"PlainPath", "/data/FA/s01_FA.nii.gz", "\"/data/FA/s01_FA.nii.gz\""},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        EscapeCase{"ControlCharacters", std::string("\x01\t\n\r\x1f", 5),
                   "\"\\u0001\\u0009\\u000a\\u000d\\u001f\""},
        EscapeCase{"NulByte", std::string("a\0b", 3), "\"a\\u0000b\""},
        EscapeCase{"SpaceSlashAndDelPassThrough", " /\x7f", "\" /\x7f\""},
        EscapeCase{"ValidUtf8PassesThrough", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA7\xA0\xF4\x8F\xBF\xBF",
                   "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA7\xA0\xF4\x8F\xBF\xBF\""},
        EscapeCase{"LoneContinuationByte", "a\x80z", "\"a" + fffd + "z\""},
        EscapeCase{"Latin1Byte", "caf\xE9.nii", "\"caf" + fffd + ".nii\""},
        EscapeCase{"TruncatedAtTheEnd", "x\xE2\x82", "\"x" + fffd + fffd + "\""},
        EscapeCase{"TruncatedBeforeAscii", "\xF0\x9F\xA7z", "\"" + fffd + fffd + fffd + "z\""},
        EscapeCase{"Overlong", "\xC0\xAF\xE0\x80\xAF",
                   "\"" + fffd + fffd + fffd + fffd + fffd + "\""},
        EscapeCase{"Surrogate", "\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        EscapeCase{"BeyondU10FFFF", "\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        EscapeCase{"NeverALeadByte", "\xF8\xFF", "\"" + fffd + fffd + "\""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

}  // namespace
