#pragma once

#include <iosfwd>
#include <string>

#include "common/report.h"
#include "tracts/report.h"

// tractmerge_exe's console, in the words it has always used: the reading of its table, the
// plan's steps and the notice of a table that replaces a file on `out` (the program's standard
// output); the count of lines read, the warnings and the tracts not computed on `errors` (its
// standard error). Each line is flushed as it is written.
class TractmergeConsole final : public tracts::Report, public TableReport {
  public:
    TractmergeConsole(std::ostream& out, std::ostream& errors) : out_(out), errors_(errors) {}

    void reading_table(const std::string& path) override;
    void warning(const std::string& line) override;
    void table_read(const std::string& path, int lines) override;
    void combining(const CombinationStep& step) override;
    void tract_not_computed(const std::string& tract, const std::string& label,
                            const std::string& table_path) override;
    void existing_table_replaced(const std::string& path) override;
    void empty_row(const std::string& label) override;

  private:
    std::ostream& out_;
    std::ostream& errors_;
};
