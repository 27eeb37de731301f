// The look-up reader on any bytes: a table either reads, with entry 0 first and one value for
// every label, or ends in RunError.
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "fuzz_input.h"
#include "label_table.h"
#include "run_error.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz_folder() + "/look_up_table.txt";
    write_fuzz_input(path, data, size);
    try {
        const LabelTable table = read_label_table(path, std::cerr);
        if (table.values.size() != table.labels.size() || table.labels.empty() ||
            table.labels[0] != "WholeSkeleton" || table.values[0] != 0) {
            std::abort();
        }
    } catch (const RunError&) {
    }
    return 0;
}
