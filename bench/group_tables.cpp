// Time to make one group table of SUBJECTS subjects (default 256) from a look-up table of
// ENTRIES entries (default 1000), laid out as a cohort run lays out its combined tables:
// prints the columns, the median time of ROUNDS rounds (default 15) and the table's size.
//
//   group_tables [SUBJECTS [ENTRIES [ROUNDS]]]
#include "group_tables/group_tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample_look_up_table.h"
#include "tracts/combined_layout.h"

namespace {

// The labels of a subject table of the sample look-up table of `entries` entries.
std::vector<std::string> row_labels(int entries) {
    std::vector<std::string> labels{"AverageFA"};
    const std::vector<TractLabel>& tracts = tract_labels();
    for (int i = 0; i < entries; ++i) {
        if (i < static_cast<int>(tracts.size())) {
            labels.push_back(tracts[static_cast<std::size_t>(i)].label);
        } else {
            char name[16];
            std::snprintf(name, sizeof name, "R%04d", i + 1);
            labels.push_back(name);
        }
    }
    return labels;
}

}  // namespace

int main(int argc, char** argv) {
    const int subjects = argc > 1 ? std::atoi(argv[1]) : 256;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    const CombinedLayout layout = tracts::combined_layout(row_labels(entries));

    std::vector<std::vector<float>> values(static_cast<std::size_t>(subjects));
    std::uint32_t state = 12345;
    for (std::vector<float>& column : values) {
        for (std::size_t k = 0; k < layout.labels.size(); ++k) {
            state = state * 1103515245u + 12345u;
            column.push_back(static_cast<float>(state >> 8) / 16777216.0f);
        }
    }
    std::vector<GroupRow> rows;
    for (int s = 0; s < subjects; ++s) {
        rows.push_back(
            {"subject" + std::to_string(s), &layout.labels, &values[static_cast<std::size_t>(s)]});
    }

    std::vector<double> milliseconds;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        bytes = group_table_text(rows).size();
        const auto end = std::chrono::steady_clock::now();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("%d subjects x %zu columns: median %.2f ms per group table (%zu bytes)\n", subjects,
                layout.labels.size(), milliseconds[milliseconds.size() / 2], bytes);
    return 0;
}
