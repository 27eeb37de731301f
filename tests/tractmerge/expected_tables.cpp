/*
 * Works out with its own arithmetic what a table of tract averages should become, and builds input
 * tables to try it on. Rows stay text until expected_run turns them into floats, drops the
 * excluded labels and walks the step table, gathering progress lines, problem lines and combined
 * rows. The resulting rows go to expected_table_text, which prints them as a default stream does.
 * The label lists and the step table are constant statics handed out by reference, and the step
 * order fixes the order of the lines.
 */
#include "expected_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

const std::vector<std::string>& expected_excluded_labels() {
    // None of these is a component of a step below, so dropping them causes no missing-component
    // line.
    static const std::vector<std::string> labels = {"ML-R",  "ML-L",  "ICP-R", "ICP-L",
                                                    "SCP-R", "SCP-L", "CP-R",  "CP-L"};
    return labels;
}

const std::vector<ExpectedStep>& expected_steps() {
    // Component order matters twice: the first absent label is the one reported, and the float
    // sums follow it. The IC and CR steps list six input labels instead of earlier results,
    // because a step reads input rows only.
    static const std::vector<ExpectedStep> steps = {
        {" Averaging ALIC-R PLIC-R RLIC-R", {"ALIC-R", "PLIC-R", "RLIC-R"}, "IC-R"},
        {" Averaging ALIC-L PLIC-L RLIC-L", {"ALIC-L", "PLIC-L", "RLIC-L"}, "IC-L"},
        {" Averaging ALIC-L ALIC-R", {"ALIC-L", "ALIC-R"}, "ALIC"},
        {" Averaging PLIC-L PLIC-R", {"PLIC-L", "PLIC-R"}, "PLIC"},
        {" Averaging RLIC-L RLIC-R", {"RLIC-L", "RLIC-R"}, "RLIC"},
        {" Averaging ALIC PLIC RLIC R and L",
         {"ALIC-R", "PLIC-R", "RLIC-R", "ALIC-L", "PLIC-L", "RLIC-L"},
         "IC"},
        {" Averaging ACR-R SCR-R PCR-R", {"ACR-R", "SCR-R", "PCR-R"}, "CR-R"},
        {" Averaging BCC GCC SCC", {"BCC", "GCC", "SCC"}, "CC"},
        {" Averaging ACR-L SCR-L PCR-L", {"ACR-L", "SCR-L", "PCR-L"}, "CR-L"},
        {" Averaging ACR-L ACR-R", {"ACR-L", "ACR-R"}, "ACR"},
        {" Averaging SCR-L SCR-R", {"SCR-L", "SCR-R"}, "SCR"},
        {" Averaging PCR-L PCR-R", {"PCR-L", "PCR-R"}, "PCR"},
        {" Averaging ACR SCR PCR R and L",
         {"ACR-R", "SCR-R", "PCR-R", "ACR-L", "SCR-L", "PCR-L"},
         "CR"},
        {" Averaging CST-L CST-R", {"CST-L", "CST-R"}, "CST"},
        {" Averaging PTR-L PTR-R", {"PTR-L", "PTR-R"}, "PTR"},
        {" Averaging SS-L SS-R", {"SS-L", "SS-R"}, "SS"},
        {" Averaging EC-L EC-R", {"EC-L", "EC-R"}, "EC"},
        {" Averaging CGC-L CGC-R", {"CGC-L", "CGC-R"}, "CGC"},
        {" Averaging CGH-L CGH-R", {"CGH-L", "CGH-R"}, "CGH"},
        {" Averaging SLF-L SLF-R", {"SLF-L", "SLF-R"}, "SLF"},
        {" Averaging SFO-L SFO-R", {"SFO-L", "SFO-R"}, "SFO"},
        {" Averaging IFO-L IFO-R", {"IFO-L", "IFO-R"}, "IFO"},
        {" Averaging FX/ST-L FX/ST-R", {"FX/ST-L", "FX/ST-R"}, "FXST"},
        {" Averaging UNC-L UNC-R", {"UNC-L", "UNC-R"}, "UNC"},
    };
    return steps;
}

const std::vector<std::string>& atlas_labels() {
    // The position in this list sets the numbers that atlas_rows gives a label, so moving a label
    // changes them.
    static const std::vector<std::string> labels = {
        "MCP",    "PCT",    "GCC",    "BCC",    "SCC",    "FX",     "CST-R",   "CST-L",
        "ML-R",   "ML-L",   "ICP-R",  "ICP-L",  "SCP-R",  "SCP-L",  "CP-R",    "CP-L",
        "ALIC-R", "ALIC-L", "PLIC-R", "PLIC-L", "RLIC-R", "RLIC-L", "ACR-R",   "ACR-L",
        "SCR-R",  "SCR-L",  "PCR-R",  "PCR-L",  "PTR-R",  "PTR-L",  "SS-R",    "SS-L",
        "EC-R",   "EC-L",   "CGC-R",  "CGC-L",  "CGH-R",  "CGH-L",  "FX/ST-R", "FX/ST-L",
        "SLF-R",  "SLF-L",  "SFO-R",  "SFO-L",  "IFO-R",  "IFO-L",  "UNC-R",   "UNC-L",
    };
    return labels;
}

std::vector<TextRow> atlas_rows() {
    std::vector<TextRow> rows = {{"AverageFA", "0.4523", "131072"}};
    int k = 0;
    for (const std::string& label : atlas_labels()) {
        char average[16];
        // 1733 shares no factor with 6000, so no two labels get the same average, and the range
        // 2000 to 7999 always fills four digits. For k = 4 (SCC), 6932 % 6000 = 932 gives 0.2932.
        std::snprintf(average, sizeof average, "0.%04d", 2000 + (k * 1733) % 6000);
        int count = 40 + (k * 977) % 3000;
        if (label == "CST-L") count = 700001;
        if (label == "CST-R") count = 650003;
        rows.push_back({label, average, std::to_string(count)});
        ++k;
    }
    return rows;
}

std::vector<TextRow> without(std::vector<TextRow> rows, const std::vector<std::string>& labels) {
    // Labels that no row has are ignored, and every row of a repeated label goes.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const TextRow& row) {
                                  return std::find(labels.begin(), labels.end(), row.label) !=
                                         labels.end();
                              }),
               rows.end());
    return rows;
}

std::string table_file_text(const std::vector<TextRow>& rows) {
    std::string text = "Tract,Average,nVoxels\n";
    for (const TextRow& row : rows)
        text += row.label + "," + row.average + "," + row.n_voxels + "\n";
    return text;
}

ExpectedRun expected_run(const std::vector<TextRow>& rows, const std::string& table_path) {
    ExpectedRun run;
    for (const TextRow& row : rows) {
        // Assignment rather than insertion, so a later row with the same label replaces the
        // earlier one.
        run.rows[row.label] = {static_cast<float>(std::strtod(row.average.c_str(), nullptr)),
                               static_cast<float>(std::strtod(row.n_voxels.c_str(), nullptr))};
    }
    for (const std::string& label : expected_excluded_labels()) run.rows.erase(label);

    ExpectedRows combined;
    for (const ExpectedStep& step : expected_steps()) {
        run.progress_lines.push_back(step.message);
        // Only the first absent component is named: without PLIC-R and RLIC-R, the IC-R step
        // reports PLIC-R alone. The step's progress line has been recorded by then.
        const auto missing =
            std::find_if(step.components.begin(), step.components.end(),
                         [&](const std::string& label) { return run.rows.count(label) == 0; });
        if (missing != step.components.end()) {
            run.problem_lines.push_back("cannot compute tract '" + step.result + "': label '" +
                                        *missing + "' is missing from ROI table '" + table_path +
                                        "'");
            continue;
        }
        // The average is weighted by voxel count: 0.5 over 100 voxels and 0.7 over 300 give (50 +
        // 210) / 400 = 0.65.
        float weighted_sum = 0.0f;
        float total = 0.0f;
        for (std::size_t k = 0; k < step.components.size(); ++k) {
            const auto& [average, n_voxels] = run.rows.at(step.components[k]);
            const float product = average * n_voxels;
            weighted_sum = k == 0 ? product : weighted_sum + product;
            total = k == 0 ? n_voxels : total + n_voxels;
        }
        // Zero counts do not make a component missing: 0 / 0 gives NaN in IEEE floats, and the row
        // is kept.
        combined[step.result] = {weighted_sum / total, total};
    }
    // Combined tracts come only from input labels, so they can join the rows at the end; a
    // label that the input already holds keeps its own values.
    for (const auto& entry : combined) run.rows.insert(entry);
    return run;
}

std::string expected_table_text(const ExpectedRows& rows) {
    std::ostringstream text;
    text << "Tract,Average,nVoxels\n";
    // Six significant digits turn the CST total 700001 + 650003 = 1350004 into 1.35e+06.
    for (const auto& [label, values] : rows) {
        text << label << ',' << values.first << ',' << values.second << '\n';
    }
    return text.str();
}
