#pragma once

#include <iosfwd>
#include <string>

#include "common/report.h"
#include "roi/report.h"

// skelvane_exe's console, in the words it has always used: its stage lines, the libraries'
// warnings and its empty rows on `errors` (the program's standard error), the notice of a table
// that replaces a file on `out` (its standard output). Each line is flushed as it is written.
class SkelvaneConsole final : public roi::Report, public TableReport {
  public:
    SkelvaneConsole(std::ostream& out, std::ostream& errors) : out_(out), errors_(errors) {}

    // A line of the run's progress, "Reading in Skeleton PATH", say.
    void progress(const std::string& line);

    void image_warning(const std::string& line) override;
    void warning(const std::string& line) override;
    void existing_table_replaced(const std::string& path) override;
    void empty_row(const std::string& label) override;

  private:
    std::ostream& out_;
    std::ostream& errors_;
};
