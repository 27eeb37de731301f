// The splitter against a plain reference: the first byte picks how many of the next bytes form
// the delimiter set, the rest is the line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/tokenize.h"

namespace {

std::vector<std::string> reference_fields(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text) {
        if (delimiters.find(c) == std::string::npos) {
            field += c;
        } else if (!field.empty()) {
            fields.push_back(field);
            field.clear();
        }
    }
    // A field that runs to the end of the text has no delimiter after it to store it.
    if (!field.empty()) fields.push_back(field);
    // Fields past the ninth are dropped, so for a line of eleven fields tokenize must return 9 and
    // hold the first nine.
    if (fields.size() > 9) fields.resize(9);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // One to four delimiters: a first byte of 4 gives 4 % 4 + 1 = 1, a first byte of 3 gives 4.
    const std::size_t n_delimiters = data[0] % 4 + 1;
    if (size < 1 + n_delimiters) return 0;
    const std::string delimiters(data + 1, data + 1 + n_delimiters);
    const std::string text(data + 1 + n_delimiters, data + size);

    Fields fields;
    // Marks each slot beforehand, so that the loop below also catches a write to a slot past the
    // count returned.
    fields.fill("\x01untouched");
    const int n = tokenize(text, fields, delimiters);
    const std::vector<std::string> expected = reference_fields(text, delimiters);
    if (n != static_cast<int>(expected.size())) std::abort();
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::string& want = k < expected.size() ? expected[k] : "\x01untouched";
        if (fields[k] != want) std::abort();
    }
    return 0;
}
