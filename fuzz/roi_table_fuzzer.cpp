// The ROI table reader on any bytes, then the plan and the writer's text on whatever it read:
// a table either reads or ends in RunError, and both maps always hold the same labels.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "combination_plan.h"
#include "combined_table_writer.h"
#include "fuzz_input.h"
#include "run_error.h"
#include "subject_table_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz_folder() + "/table.csv";
    write_fuzz_input(path, data, size);
    RoiMaps maps;
    try {
        map_individual_file(path, maps.averages, maps.voxel_counts, std::cerr);
    } catch (const RunError&) {
        return 0;
    }
    std::ostringstream progress;
    std::ostringstream problems;
    apply_combination_plan(maps, path, progress, problems);
    if (maps.averages.size() != maps.voxel_counts.size()) std::abort();
    for (auto a = maps.averages.begin(), n = maps.voxel_counts.begin(); a != maps.averages.end();
         ++a, ++n) {
        if (a->first != n->first) std::abort();
    }
    const std::string text = combined_table_text(maps.averages, maps.voxel_counts);
    if (text.rfind("Tract,Average,nVoxels\n", 0) != 0) std::abort();
    return 0;
}
