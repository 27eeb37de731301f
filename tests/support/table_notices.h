#pragma once

#include <string>
#include <vector>

#include "common/report.h"

// What the writing of a table told, in the order told, for a test to compare with what it
// expects.
class TableNotices final : public TableReport {
  public:
    void existing_table_replaced(const std::string& path) override { replaced.push_back(path); }
    void empty_row(const std::string& label) override { empty_rows.push_back(label); }

    std::vector<std::string> replaced;    // the paths of the files a table replaces
    std::vector<std::string> empty_rows;  // the labels of the rows written empty
};
