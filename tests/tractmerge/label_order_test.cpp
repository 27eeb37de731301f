/*
 * Checks the text of the combined table: the order of its rows, the pairing and number format of
 * its values, and the header that remains when there are no rows. The order cases fill the maps in
 * a scrambled sequence and compare only the labels read back from the text. The other tests
 * compare the whole text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "tracts/combined_table_writer.h"

namespace {

struct OrderCase {
    const char* name;
    std::vector<std::string> inserted;  // in the order they enter the maps
    std::vector<std::string> written;   // in the order the rows must come out
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> row_labels(const std::string& table) {
    std::vector<std::string> labels;
    const std::vector<std::string> lines = split_lines(table);
    // Starts at 1 to skip the header line.
    for (std::size_t k = 1; k < lines.size(); ++k)
        labels.push_back(lines[k].substr(0, lines[k].find(',')));
    return labels;
}

class LabelOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LabelOrder, RowsComeOutInByteWiseOrder) {
    const OrderCase& c = GetParam();
    RoiMaps maps;
    float value = 1.0f;
    for (const std::string& label : c.inserted) {
        maps[label] = RoiStat{value, value};
        value += 1.0f;
    }

    const std::string table = tracts::combined_table_text(maps);

    EXPECT_EQ(row_labels(table), c.written);
}

// Order goes by unsigned byte value: '/' (0x2F) comes before 'S' (0x53), and a blank (0x20) before
// 'A' (0x41). The high-byte case would fail under a signed comparison, where 0x80 and 0xC3 are
// negative and would precede 'A'.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelOrder,
    ::testing::Values(
        OrderCase{"AtlasLabels",
                  {"CC", "BCC", "AverageFA", "ALIC-R", "ALIC", "ACR-R", "ALIC-L", "ACR", "ACR-L"},
                  {"ACR", "ACR-L", "ACR-R", "ALIC", "ALIC-L", "ALIC-R", "AverageFA", "BCC", "CC"}},
        OrderCase{
            "SlashBeforeLetters", {"FXST", "FX/ST-R", "FX/ST-L"}, {"FX/ST-L", "FX/ST-R", "FXST"}},
        OrderCase{"LowerCaseAfterUpperCase", {"acr", "ZZ", "Acr", "a"}, {"Acr", "ZZ", "a", "acr"}},
        OrderCase{
            "HighBytesAfterZ", {"\xc3\xa9", "z", "A", "\x80"}, {"A", "z", "\x80", "\xc3\xa9"}},
        OrderCase{"LeadingBlankFirst", {"ACR", " ZZ"}, {" ZZ", "ACR"}},
        OrderCase{"PrefixFirst", {"ACR-L", "ACR", "AC"}, {"AC", "ACR", "ACR-L"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Six significant digits are expected, so 1234567 becomes 1.23457e+06, and 0.000025 goes
// scientific because its exponent is below -4.
TEST(CombinedTableText, PairsEachAverageWithItsOwnCount) {
    const RoiMaps maps = {{"ACR", {0.45234567f, 1234567.0f}},
                          {"BCC", {0.000025f, 12.0f}},
                          {"CST", {0.625f, 1200000.0f}}};

    EXPECT_EQ(tracts::combined_table_text(maps),
              "Tract,Average,nVoxels\n"
              "ACR,0.452346,1.23457e+06\n"
              "BCC,2.5e-05,12\n"
              "CST,0.625,1.2e+06\n");
}

TEST(CombinedTableText, EmptyMapsGiveTheHeaderAlone) {
    EXPECT_EQ(tracts::combined_table_text({}), "Tract,Average,nVoxels\n");
}

}  // namespace
