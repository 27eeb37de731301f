#include <csignal>
#include <iostream>
#include <new>
#include <string>

#include "common/run_error.h"
#include "common/standard_output.h"
#include "console_report.h"
#include "tracts/combination_plan.h"
#include "tracts/combined_table_writer.h"
#include "tracts/roi_maps.h"
#include "tracts/subject_table_reader.h"
#include "usage.h"

namespace {

int run(const std::string& input_path, const std::string& output_path) {
    TractmergeConsole console(std::cout, std::cerr);
    RoiMaps maps;
    tracts::map_individual_file(input_path, maps, console);
    tracts::apply_combination_plan(maps, input_path, console);
    tracts::create_subj_table(output_path, maps, console);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    watch_standard_output(std::cout);
    // A file size limit then fails the table's write with EFBIG, said in one line like any
    // write fault, instead of killing the program while it writes.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc != 3) usage(std::cerr);
    try {
        return status_after_standard_output(run(argv[1], argv[2]), std::cout, std::cerr);
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "not enough memory to run tractmerge_exe" << std::endl;
        return 1;
    }
}
