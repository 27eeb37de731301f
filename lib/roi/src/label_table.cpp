#include "roi/label_table.h"

#include <cctype>
#include <limits>

#include "common/run_error.h"
#include "common/text_file.h"
#include "common/tokenize.h"

namespace {

const char* const what = "look-up table";

// atoi's reading (leading white space, an optional sign, the digits up to the first other
// character, 0 without digits), but a number beyond the signed 32-bit range is refused rather
// than left to undefined behaviour.
struct ValueReading {
    bool in_range = true;
    bool has_digits = false;
    std::int32_t value = 0;
};

ValueReading parse_value(const std::string& text) {
    ValueReading reading;
    std::string::size_type at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        reading.has_digits = true;
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit) {
            reading.in_range = false;
            return reading;
        }
    }
    reading.value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return reading;
}

[[noreturn]] void refuse_line(const std::string& path, std::size_t line_number,
                              const std::string& reason) {
    throw RunError("cannot read look-up table '" + path + "': line " + std::to_string(line_number) +
                   ": " + reason);
}

}  // namespace

namespace roi {

LabelTable parse_label_table(const std::string& path, const std::string& bytes, Report& report) {
    LabelTable table;

    // Told only once the whole table reads, so that a refused table ends in its one line.
    std::vector<std::string> read_as_zero;
    const std::vector<std::string> lines = text_lines(table_text(bytes, path, what));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        Fields fields;
        const int count = tokenize(lines[k], fields, "\t");
        if (count <= 2) throw RunError("Wrong table format. Only found " + std::to_string(count));
        const ValueReading reading = parse_value(fields[0]);
        if (!reading.in_range) {
            refuse_line(path, k + 1, "the value is outside the signed 32-bit range");
        }
        if (fields[1].find(',') != std::string::npos) {
            refuse_line(path, k + 1, "the label holds a comma, which would split its table row");
        }
        // A header or commented-out line reads as value 0, whose row then averages the
        // skeleton voxels outside every atlas region.
        if (!reading.has_digits) {
            read_as_zero.push_back("warning: look-up table '" + path + "': line " +
                                   std::to_string(k + 1) + ": the value '" + fields[0] +
                                   "' does not start with a number and is read as 0");
        }
        table.values.push_back(reading.value);
        table.labels.push_back(fields[1]);
        table.descriptions.push_back(fields[2]);
    }
    for (const std::string& warning : read_as_zero) report.warning(warning);
    return table;
}

LabelTable read_label_table(const std::string& path, Report& report) {
    return parse_label_table(path, read_text_file(path, what), report);
}

}  // namespace roi
