#include "console_report.h"

#include <ostream>

#include "tracts/combination_plan.h"

void TractmergeConsole::reading_table(const std::string& path) {
    out_ << "Reading subject ROI file " << path << std::endl;
}

void TractmergeConsole::warning(const std::string& line) { errors_ << line << std::endl; }

// The count has always been called labels, the header line among them.
void TractmergeConsole::table_read(const std::string&, int lines) {
    errors_ << "Read a total of " << lines << " labels" << std::endl;
}

void TractmergeConsole::combining(const CombinationStep& step) {
    out_ << step.message << std::endl;
}

void TractmergeConsole::tract_not_computed(const std::string& tract, const std::string& label,
                                           const std::string& table_path) {
    errors_ << tracts::missing_component_line(tract, label, table_path) << std::endl;
}

void TractmergeConsole::existing_table_replaced(const std::string&) {
    out_ << "Output file already exists, deleting..." << std::endl;
}

// The combined table's rows are never told empty; the line is skelvane_exe's.
void TractmergeConsole::empty_row(const std::string&) {
    errors_ << "No values were found for this track" << std::endl;
}
