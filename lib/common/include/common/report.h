#pragma once

#include <string>

// What the common library tells of the tables it writes, for the program to word as it always
// has: the library says what happened and never writes to a stream of its own.
class TableReport {
  public:
    virtual ~TableReport() = default;

    // A readable file that is no folder is at `path`, where a table is about to replace it.
    virtual void existing_table_replaced(const std::string& path) = 0;

    // The row `label` of a table is written with no voxel in its mean.
    virtual void empty_row(const std::string& label) = 0;
};
