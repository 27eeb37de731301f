/*
 * Quotes a cell only when it must, doubling inner quotes: a"b becomes "a""b".
 */
#include "group_tables/csv_cell.h"

std::string csv_cell(const std::string& text) {
    if (text.find_first_of("\",\r\n") == std::string::npos) return text;
    std::string cell = "\"";
    for (const char c : text) {
        if (c == '"') cell += '"';
        cell += c;
    }
    cell += '"';
    return cell;
}
