/*
 * Produces the sample atlas's look-up table as tab-separated text. A fixed table supplies the
 * tracts, and the text builder steps through it by position, wrapping round when more lines are
 * asked for than there are tracts. Wrapped lines repeat atlas values but carry labels of their
 * own, so a table of any length still refers only to values the atlas has. The result goes back to
 * the caller as a string; no file is touched.
 */
#include "sample_look_up_table.h"

#include <cstdio>

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference and the label pointers, which point to string literals.
const std::vector<TractLabel>& tract_labels() {
    // Row order matters as well as the values: look_up_table_text picks rows by position.
    static const std::vector<TractLabel> labels = {
        {1, "MCP", "Middle cerebellar peduncle"},
        {2, "PCT", "Pontine crossing tract"},
        {3, "GCC", "Genu of corpus callosum"},
        {4, "BCC", "Body of corpus callosum"},
        {5, "SCC", "Splenium of corpus callosum"},
        {6, "FX", "Fornix (column and body)"},
        {7, "CST-R", "Corticospinal tract right"},
        {8, "CST-L", "Corticospinal tract left"},
        {9, "ML-R", "Medial lemniscus right"},
        {10, "ML-L", "Medial lemniscus left"},
        {11, "ICP-R", "Inferior cerebellar peduncle right"},
        {12, "ICP-L", "Inferior cerebellar peduncle left"},
        {13, "SCP-R", "Superior cerebellar peduncle right"},
        {14, "SCP-L", "Superior cerebellar peduncle left"},
        {15, "CP-R", "Cerebral peduncle right"},
        {16, "CP-L", "Cerebral peduncle left"},
        {17, "ALIC-R", "Anterior limb of internal capsule right"},
        {18, "ALIC-L", "Anterior limb of internal capsule left"},
        {19, "PLIC-R", "Posterior limb of internal capsule right"},
        {20, "PLIC-L", "Posterior limb of internal capsule left"},
        {21, "RLIC-R", "Retrolenticular part of internal capsule right"},
        {22, "RLIC-L", "Retrolenticular part of internal capsule left"},
        {23, "ACR-R", "Anterior corona radiata right"},
        {24, "ACR-L", "Anterior corona radiata left"},
        {25, "SCR-R", "Superior corona radiata right"},
        {26, "SCR-L", "Superior corona radiata left"},
        {27, "PCR-R", "Posterior corona radiata right"},
        {28, "PCR-L", "Posterior corona radiata left"},
        {29, "PTR-R", "Posterior thalamic radiation right"},
        {30, "PTR-L", "Posterior thalamic radiation left"},
        {31, "SS-R", "Sagittal stratum right"},
        {32, "SS-L", "Sagittal stratum left"},
        {33, "EC-R", "External capsule right"},
        {34, "EC-L", "External capsule left"},
        {35, "CGC-R", "Cingulum (cingulate gyrus) right"},
        {36, "CGC-L", "Cingulum (cingulate gyrus) left"},
        {37, "CGH-R", "Cingulum (hippocampus) right"},
        {38, "CGH-L", "Cingulum (hippocampus) left"},
        {39, "FX/ST-R", "Fornix (crus) / Stria terminalis right"},
        {40, "FX/ST-L", "Fornix (crus) / Stria terminalis left"},
        {41, "SLF-R", "Superior longitudinal fasciculus right"},
        {42, "SLF-L", "Superior longitudinal fasciculus left"},
        {43, "SFO-R", "Superior fronto-occipital fasciculus right"},
        {44, "SFO-L", "Superior fronto-occipital fasciculus left"},
        {45, "IFO-R", "Inferior fronto-occipital fasciculus right"},
        {46, "IFO-L", "Inferior fronto-occipital fasciculus left"},
        {47, "UNC-R", "Uncinate fasciculus right"},
        {48, "UNC-L", "Uncinate fasciculus left"},
    };
    return labels;
}

// With `entries` zero or negative the loop does not run and the text is empty.
std::string look_up_table_text(int entries) {
    const std::vector<TractLabel>& labels = tract_labels();
    const int tracts = static_cast<int>(labels.size());
    std::string text;
    for (int i = 0; i < entries; ++i) {
        // For i = 100 the remainder 100 % 48 is 4, which picks value 5, so the line reads 5,
        // R0101, "Further entry for SCC".
        const TractLabel& tract = labels[i % tracts];
        text += std::to_string(tract.value);
        text += '\t';
        if (i < tracts) {
            text += tract.label;
            text += '\t';
            text += tract.description;
        } else {
            // Sixteen bytes hold the letter, the ten digits of the largest int and the terminator.
            // %04d pads but does not cut, so entry 10000 becomes R10000.
            char name[16];
            std::snprintf(name, sizeof name, "R%04d", i + 1);
            text += name;
            text += "\tFurther entry for ";
            text += tract.label;
        }
        text += '\n';
    }
    return text;
}
