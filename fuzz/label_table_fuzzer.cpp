// The look-up reader on any bytes: a table either reads, with one value for every label and no
// label that would split its table row, or ends in RunError.
#include <cstdint>
#include <cstdlib>

#include "common/run_error.h"
#include "fuzz_input.h"
#include "roi/label_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz_folder() + "/look_up_table.txt";
    write_fuzz_input(path, data, size);
    try {
        roi::WarningLines warnings;
        const LabelTable table = roi::read_label_table(path, warnings);
        if (table.values.size() != table.labels.size()) std::abort();
        for (const std::string& label : table.labels) {
            if (label.empty() || label.find_first_of(",\n") != std::string::npos) std::abort();
        }
    } catch (const RunError&) {
    }
    return 0;
}
