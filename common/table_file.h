#pragma once

#include <string>

// The first step of writing a table: when a readable file is already at `path`, writes
// "Output file already exists, deleting..." on standard output. The old file stays in place
// until write_table_file replaces it.
void announce_existing_table(const std::string& path);

// Puts `content` at `path` as a complete file. Regular files are written beside the target
// and renamed over it once complete, so a failed or killed run leaves either the old table or
// the new one, never a mix or a partial file. A path that names a device or a FIFO is written
// in place. Throws RunError naming the path and the reason when the table cannot be written.
void write_table_file(const std::string& path, const std::string& content);
