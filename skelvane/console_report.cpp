/*
 * Puts each message on its stream as one line, ended and flushed by std::endl, and keeps no state
 * between calls.
 */
#include "console_report.h"

#include <ostream>

void SkelvaneConsole::progress(const std::string& line) { errors_ << line << std::endl; }

void SkelvaneConsole::image_warning(const std::string& line) { errors_ << line << std::endl; }

void SkelvaneConsole::warning(const std::string& line) { errors_ << line << std::endl; }

// The notice leaves out the path it is handed.
void SkelvaneConsole::existing_table_replaced(const std::string&) {
    out_ << "Output file already exists, deleting..." << std::endl;
}

// The line has never named the row.
void SkelvaneConsole::empty_row(const std::string&) {
    errors_ << "No values were found for this track" << std::endl;
}
