/*
 * Builds the table's text; a row appends its fields in the order of the header's three columns.
 */
#include "common/roi_table.h"

#include "common/number_format.h"

const char* const roi_table_header = "Tract,Average,nVoxels\n";

std::string roi_table_row(const std::string& label, float average, float n_voxels) {
    std::string row = label;
    row += ',';
    row += format_number(average);
    row += ',';
    row += format_number(n_voxels);
    row += '\n';
    return row;
}
