#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The most bytes a text table may hold, and the longest line it may have: tables are a few
// hundred short lines, so anything far beyond is not a table, and reading it whole would only
// exhaust memory.
constexpr std::size_t max_text_file_bytes = std::size_t{64} << 20;
constexpr std::size_t max_table_line_bytes = 65536;

// The whole content of the text file at `path`, read once through the descriptor opened for
// it: a regular file, or a pipe, a FIFO or a character device, which give their bytes only
// once (<(sort lut.txt), /dev/stdin). The open does not wait for a FIFO's writer, the reads
// do; a FIFO that no process holds open for writing ends at once. `what` names the file's role
// in messages: throws RunError "cannot open <what> 'path': reason" when it cannot be opened or
// is a terminal (which would wait for typing), and "cannot read <what> 'path': reason" when
// reading fails (a folder, an I/O error), when the file holds more than max_text_file_bytes (a
// device without end stops there), or when a file that is not a regular one gives no bytes at
// all (a FIFO nobody wrote into, a command that failed, /dev/null).
std::string read_text_file(const std::string& path, const std::string& what);

// The whole content of the regular file `name` in the folder open as `folder` (AT_FDCWD: `name`
// is a path), which messages call `path`: a record that the program wrote itself and reads back.
// Nothing when no file is at the name. Never waits nor follows: opened with O_NOFOLLOW and
// O_NONBLOCK, and looked at (fstat) before anything is read, so a symbolic link, a FIFO, a
// device, a socket or a folder is refused at once. With `callers_own`, a file that belongs to
// another user is refused too, since its content may be chosen to mislead. Throws RunError
// "cannot read <what> 'path': reason" ("it is a FIFO, not a regular file", "it is a symbolic
// link", "it belongs to another user (uid N)", more than max_text_file_bytes, a read error).
std::optional<std::string> read_own_record(int folder, const std::string& name,
                                           const std::string& path, const std::string& what,
                                           bool callers_own);

// The lines of `text` as a line reader sees them: each ends at a line feed, which is dropped;
// a last line without a line feed still counts; an empty text has no lines.
std::vector<std::string> text_lines(const std::string& text);

// `text`, read from the file at `path`, without the UTF-8 byte-order mark that may begin it. A
// table is text: a line holding a NUL byte (binary junk), a carriage return anywhere but as its
// last byte (CR line ends), or more than max_table_line_bytes is refused with RunError "cannot
// read <what> 'path': line N ..." before any line is used. A carriage return before a line
// feed, or at the very end, stays in place.
std::string table_text(std::string text, const std::string& path, const std::string& what);

// The content of the text table at `path`: read_text_file, then table_text.
std::string read_table_text(const std::string& path, const std::string& what);
