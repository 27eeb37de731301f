#pragma once

#include <string>
#include <vector>

// The whole content of the text file at `path`. `what` names the file's role in messages:
// throws RunError "cannot open <what> 'path': reason" when it cannot be opened and
// "cannot read <what> 'path': reason" when reading fails (a folder, an I/O error).
std::string read_text_file(const std::string& path, const std::string& what);

// The lines of `text` as a line reader sees them: each ends at a line feed, which is dropped;
// a last line without a line feed still counts; an empty text has no lines.
std::vector<std::string> text_lines(const std::string& text);
