// The ROI table reader on any bytes, then the plan and the writer's text on whatever it read:
// a table either reads or ends in RunError, and the text has one row per label.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "common/run_error.h"
#include "console_report.h"
#include "fuzz_input.h"
#include "tracts/combination_plan.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz_folder() + "/table.csv";
    write_fuzz_input(path, data, size);
    RoiMaps maps;
    std::ostringstream progress;
    std::ostringstream report;
    TractmergeConsole console(progress, report);
    try {
        tracts::map_individual_file(path, maps, console);
    } catch (const RunError&) {
        return 0;
    }
    tracts::apply_combination_plan(maps, path, console);
    const std::string text = tracts::combined_table_text(maps);
    if (text.rfind("Tract,Average,nVoxels\n", 0) != 0) std::abort();
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != maps.size() + 1) {
        std::abort();
    }
    return 0;
}
