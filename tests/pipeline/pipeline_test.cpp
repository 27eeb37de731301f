// The two programs meet only through the ROI table: tractmerge_exe run on a table that
// skelvane_exe wrote from the sample dataset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "run_program.h"
#include "temp_folder.h"

namespace {

// Both fields are floats, the count included, so that the test can repeat the merge arithmetic in
// single precision.
struct Row {
    float average;
    float n_voxels;
};

// Parses a table whose lines each hold a label and two numbers. The map sorts its keys and so
// loses the file's order, which is why labels are also appended to `order`. A repeated label would
// keep its last row in the map but appear twice in `order`.
std::map<std::string, Row> rows_of(const std::string& table, std::vector<std::string>& order) {
    std::map<std::string, Row> rows;
    const std::vector<std::string> lines = split_lines(table);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto first = lines[k].find(',');
        const auto second = lines[k].find(',', first + 1);
        const std::string label = lines[k].substr(0, first);
        order.push_back(label);
        // atof stops at the first character that can't belong to a number, so for "CC,0.5,120" the
        // text "0.5,120" gives 0.5.
        rows[label] = Row{static_cast<float>(std::atof(lines[k].substr(first + 1).c_str())),
                          static_cast<float>(std::atof(lines[k].substr(second + 1).c_str()))};
    }
    return rows;
}

// Six significant digits, as in the tables: 0.1234567 becomes "0.123457". Another format would
// break the whole-line matches below.
std::string text_of(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

TEST(Pipeline, TractmergeCombinesTheTableThatSkelvaneWrote) {
    const TempFolder temp("pipeline");
    const std::string dir = temp.path() + "/sample";
    ASSERT_EQ(run_program(MAKE_SAMPLE_DATA, {dir, "--subjects", "1"}).status, 0);
    const std::map<std::string, std::string> env = {{"FSLOUTPUTTYPE", "NIFTI_GZ"}};
    const ProgramResult stats =
        run_program(SKELVANE_EXE,
                    {dir + "/look_up_table.txt", dir + "/skeleton.nii.gz", dir + "/atlas.nii.gz",
                     dir + "/s01", dir + "/subject01_FA.nii.gz"},
                    env);
    ASSERT_EQ(stats.status, 0) << stats.err;
    const ProgramResult merge =
        run_program(TRACTMERGE_EXE, {dir + "/s01.csv", dir + "/s01_combined.csv"});
    ASSERT_EQ(merge.status, 0) << merge.err;
    // The reported 50 is one more than the 49 labels that rows_of finds below the header.
    EXPECT_EQ(split_lines(merge.err), (std::vector<std::string>{"Read a total of 50 labels"}));

    std::vector<std::string> input_order, output_order;
    const std::map<std::string, Row> input = rows_of(read_file(dir + "/s01.csv"), input_order);
    const std::string combined_text = read_file(dir + "/s01_combined.csv");
    const std::map<std::string, Row> combined = rows_of(combined_text, output_order);
    ASSERT_EQ(input.size(), 49u);
    ASSERT_EQ(combined.size(), 49u - 8u + 24u);
    // This has to look at the order taken from the file, since the map's keys would be sorted
    // whatever the program wrote.
    EXPECT_TRUE(std::is_sorted(output_order.begin(), output_order.end()));
    for (const char* removed :
         {"ML-R", "ML-L", "ICP-R", "ICP-L", "SCP-R", "SCP-L", "CP-R", "CP-L"}) {
        EXPECT_EQ(combined.count(removed), 0u) << removed;
    }
    // Rows that pass through keep their text: six digits read back into a float print the same.
    const std::vector<std::string> input_lines = split_lines(read_file(dir + "/s01.csv"));
    const std::vector<std::string> output_lines = split_lines(combined_text);
    for (const std::string& line : input_lines) {
        const std::string label = line.substr(0, line.find(','));
        // The header and the labels that the merge removed have no matching output line to look
        // for.
        if (label == "Tract" || combined.count(label) == 0) continue;
        EXPECT_NE(std::find(output_lines.begin(), output_lines.end(), line), output_lines.end())
            << line;
    }
    // Corpus callosum from its three parts, in single precision in the order given.
    const Row b = input.at("BCC"), g = input.at("GCC"), s = input.at("SCC");
    // A mean weighted by voxel count: averages 0.5 over 100 voxels and 0.7 over 300 give 260 / 400
    // = 0.65. Float addition depends on grouping, so adding SCC anywhere but last could change a
    // printed digit.
    const float sum = b.average * b.n_voxels + g.average * g.n_voxels;
    const float total = b.n_voxels + g.n_voxels;
    const float cc_sum = sum + s.average * s.n_voxels;
    const float cc_total = total + s.n_voxels;
    EXPECT_NE(std::find(output_lines.begin(), output_lines.end(),
                        "CC," + text_of(cc_sum / cc_total) + "," + text_of(cc_total)),
              output_lines.end());
    // The left and right parts are merged the same way, and the new label drops the slash.
    const Row fl = input.at("FX/ST-L"), fr = input.at("FX/ST-R");
    EXPECT_NE(std::find(output_lines.begin(), output_lines.end(),
                        "FXST," +
                            text_of((fl.average * fl.n_voxels + fr.average * fr.n_voxels) /
                                    (fl.n_voxels + fr.n_voxels)) +
                            "," + text_of(fl.n_voxels + fr.n_voxels)),
              output_lines.end());
}

}  // namespace
