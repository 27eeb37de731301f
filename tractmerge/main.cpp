#include <iostream>
#include <new>
#include <string>

#include "combination_plan.h"
#include "combined_table_writer.h"
#include "named_stage.h"
#include "roi_maps.h"
#include "run_error.h"
#include "standard_output.h"
#include "subject_table_reader.h"
#include "usage.h"

int main(int argc, char** argv) {
    watch_standard_output();
    if (argc != 3) usage();
    const std::string input_path = argv[1];
    const std::string output_path = argv[2];
    try {
        RoiMaps maps;
        named_stage("read ROI table '" + input_path + "'", [&] {
            map_individual_file(input_path, maps.averages, maps.voxel_counts, std::cerr);
        });
        named_stage("combine the tracts of ROI table '" + input_path + "'",
                    [&] { apply_combination_plan(maps, input_path, std::cout, std::cerr); });
        named_stage("write ROI table '" + output_path + "'",
                    [&] { create_subj_table(output_path, maps.averages, maps.voxel_counts); });
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "not enough memory to run tractmerge_exe" << std::endl;
        return 1;
    }
    return status_after_standard_output(0, std::cerr);
}
