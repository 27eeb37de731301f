#include "tracts/combination_plan.h"

#include "common/named_stage.h"
#include "weighted_average.h"

namespace tracts {

const std::vector<std::string>& excluded_labels() {
    static const std::vector<std::string> labels = {"ML-R",  "ML-L",  "ICP-R", "ICP-L",
                                                    "SCP-R", "SCP-L", "CP-R",  "CP-L"};
    return labels;
}

// Every component is a label of the input table, never the result of another step, so the
// order of the steps fixes only the order of the progress lines. The messages of "IC" and "CR"
// name the combined tracts although their components are the six one-sided sub-regions, and
// "FXST" drops the slash of its components.
const std::vector<CombinationStep>& combination_steps() {
    static const std::vector<CombinationStep> steps = {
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

std::string missing_component_line(const std::string& tract, const std::string& label,
                                   const std::string& table_path) {
    return "cannot compute tract '" + tract + "': label '" + label +
           "' is missing from ROI table '" + table_path + "'";
}

void apply_combination_plan(RoiMaps& maps, const std::string& table_path, Report& report) {
    named_stage("combine the tracts of ROI table '" + table_path + "'", [&] {
        for (const std::string& label : excluded_labels()) maps.erase(label);

        for (const CombinationStep& step : combination_steps()) {
            report.combining(step);
            RoiStat combined;
            const auto missing = wt_avg_roi_values(maps, combined, step.components);
            if (missing) {
                report.tract_not_computed(step.result, *missing, table_path);
                continue;
            }
            // emplace leaves a label that the input table already holds as it was.
            maps.emplace(step.result, combined);
        }
    });
}

}  // namespace tracts
