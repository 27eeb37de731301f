#include "text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "regular_file.h"
#include "run_error.h"

namespace {

[[noreturn]] void fail(const char* action, const std::string& what, const std::string& path,
                       const std::string& reason) {
    throw RunError(std::string("cannot ") + action + " " + what + " '" + path + "': " + reason);
}

}  // namespace

std::string read_text_file(const std::string& path, const std::string& what) {
    const ReadingFile file(path);
    if (file.fd < 0) throw RunError("cannot open " + what + " " + quoted_with_reason(path, errno));
    struct stat info;
    if (::fstat(file.fd, &info) != 0) fail("read", what, path, std::strerror(errno));
    // A folder opens for reading on Linux; reading it is what fails.
    if (S_ISDIR(info.st_mode)) fail("read", what, path, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) {
        fail("open", what, path, not_regular_text(info.st_mode));
    }

    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read", what, path, std::strerror(errno));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > max_text_file_bytes) {
            fail("read", what, path,
                 "it holds more than the " + std::to_string(max_text_file_bytes) +
                     " bytes a table may have");
        }
    }
    return content;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string read_table_text(const std::string& path, const std::string& what) {
    std::string text = read_text_file(path, what);
    // Some editors begin a UTF-8 file with a byte-order mark; left in place, it would become
    // part of the first field and spoil its value or label.
    const std::string byte_order_mark = "\xEF\xBB\xBF";
    if (text.compare(0, byte_order_mark.size(), byte_order_mark) == 0) {
        text.erase(0, byte_order_mark.size());
    }
    const std::string::size_type first_nul = text.find('\0');
    std::size_t line_number = 1;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string at_line = "line " + std::to_string(line_number);
        if (first_nul >= start && first_nul < end) {
            fail("read", what, path, at_line + " holds a NUL byte, so this is no text table");
        }
        // Only a line's last byte may be a carriage return, that of a CR-LF line end: a file
        // with CR line ends would otherwise read as one line. Checked before the length, since
        // such a file is often one line too long as well, and its line ends are the fault.
        const auto line_begin = text.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last_byte =
            text.begin() + static_cast<std::ptrdiff_t>(end > start ? end - 1 : end);
        if (std::find(line_begin, last_byte, '\r') != last_byte) {
            fail("read", what, path,
                 at_line + " holds a carriage return inside the line (CR line ends?)");
        }
        if (end - start > max_table_line_bytes) {
            fail("read", what, path,
                 at_line + " is " + std::to_string(end - start) + " bytes long, more than the " +
                     std::to_string(max_table_line_bytes) + " a table line may have");
        }
        start = end + 1;
        ++line_number;
    }
    return text;
}
