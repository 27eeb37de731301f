/*
 * Loads the hand-written data files and derives altered tables from their text, along with the
 * problem lines expected when no component is present. Both editing functions work line by line on
 * the label before the first comma, and throw if the edit did not match, so a mistyped label
 * cannot leave a test running on an unchanged table.
 */
#include "plan_files.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "run_program.h"

std::string plan_file_path(const std::string& name) {
    return std::string(TRACTMERGE_TEST_DATA) + "/" + name;
}

std::string plan_file(const std::string& name) { return read_file(plan_file_path(name)); }

namespace {

// A line without a comma is its own label, since substr then takes all of it.
std::string label_of(const std::string& line) { return line.substr(0, line.find(',')); }

}  // namespace

std::string without_rows(const std::string& table, const std::vector<std::string>& labels) {
    std::string kept;
    std::size_t removed = 0;
    for (const std::string& line : split_lines(table)) {
        if (std::find(labels.begin(), labels.end(), label_of(line)) != labels.end()) {
            ++removed;
        } else {
            kept += line + "\n";
        }
    }
    // The count matches only if the labels are distinct and each has exactly one row.
    if (removed != labels.size()) throw std::runtime_error("a label to remove is not there");
    return kept;
}

std::string with_row(const std::string& table, const std::string& label, const std::string& row) {
    std::string result;
    bool replaced = false;
    for (const std::string& line : split_lines(table)) {
        const bool match = label_of(line) == label;
        replaced = replaced || match;
        // The replacement row must come without a line feed, which is added here.
        result += (match ? row : line) + "\n";
    }
    if (!replaced) throw std::runtime_error("no row '" + label + "' to replace");
    return result;
}

std::string no_component_problems(const std::string& table_path) {
    // Pairs follow step order, which fixes the line order. IC starts with ALIC-R, though ALIC
    // starts with ALIC-L.
    static const std::vector<std::pair<const char*, const char*>> first_components = {
        {"IC-R", "ALIC-R"}, {"IC-L", "ALIC-L"}, {"ALIC", "ALIC-L"},  {"PLIC", "PLIC-L"},
        {"RLIC", "RLIC-L"}, {"IC", "ALIC-R"},   {"CR-R", "ACR-R"},   {"CC", "BCC"},
        {"CR-L", "ACR-L"},  {"ACR", "ACR-L"},   {"SCR", "SCR-L"},    {"PCR", "PCR-L"},
        {"CR", "ACR-R"},    {"CST", "CST-L"},   {"PTR", "PTR-L"},    {"SS", "SS-L"},
        {"EC", "EC-L"},     {"CGC", "CGC-L"},   {"CGH", "CGH-L"},    {"SLF", "SLF-L"},
        {"SFO", "SFO-L"},   {"IFO", "IFO-L"},   {"FXST", "FX/ST-L"}, {"UNC", "UNC-L"}};
    std::string text;
    for (const auto& [tract, label] : first_components) {
        text += std::string("cannot compute tract '") + tract + "': label '" + label +
                "' is missing from ROI table '" + table_path + "'\n";
    }
    return text;
}
