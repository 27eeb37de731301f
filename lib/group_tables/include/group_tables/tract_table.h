#pragma once

#include <string>

#include "common/table_file.h"
#include "roi/label_table.h"
#include "tracts/combined_layout.h"

// The tract table: the header "tract,description,hemisphere,kind,parts", then one line per
// column of the group tables, in `layout`'s order: the tract's label; the look-up table's third
// field for an atlas region (the last entry of that label); L or R for a label ending in "-L"
// or "-R", else empty; its kind, "whole skeleton", "atlas region" or "combined" (a tract that
// the combination plan adds, when the look-up table has no label of that name); and a
// combined tract's components as the plan lists them, joined by ';'. Cells through csv_cell.
std::string tract_table_text(const LabelTable& table, const CombinedLayout& layout);

// Writes tracts.csv (tract_table_text) in the folder `out_dir` by rename. Throws RunError when
// it cannot be written.
void write_tract_table(const TableFolder& out_dir, const LabelTable& table,
                       const CombinedLayout& layout);
