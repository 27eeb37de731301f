#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/regular_file.h"
#include "common/run_error.h"

namespace {

[[noreturn]] void fail(const char* action, const std::string& what, const std::string& path,
                       const std::string& reason) {
    throw RunError(std::string("cannot ") + action + " " + what + " '" + path + "': " + reason);
}

// Every byte that `fd` gives until its end. Checked before the bytes are kept, so that a device
// without end costs no more memory than a table may take.
std::string bytes_up_to_the_limit(int fd, const std::string& what, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read", what, path, std::strerror(errno));
        }
        if (got == 0) return content;
        if (static_cast<std::size_t>(got) > max_text_file_bytes - content.size()) {
            fail("read", what, path,
                 "it holds more than the " + std::to_string(max_text_file_bytes) +
                     " bytes a table may have");
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string read_text_file(const std::string& path, const std::string& what) {
    const ReadingFile file(path);
    if (file.fd < 0) throw RunError("cannot open " + what + " " + quoted_with_reason(path, errno));
    struct stat info;
    if (::fstat(file.fd, &info) != 0) fail("read", what, path, std::strerror(errno));
    // A folder opens for reading on Linux; reading it is what fails.
    if (S_ISDIR(info.st_mode)) fail("read", what, path, std::strerror(EISDIR));
    // /dev/stdin left on the terminal would wait for a table to be typed.
    if (::isatty(file.fd) == 1) fail("open", what, path, "it is a terminal, not a file or a pipe");
    // The open did not wait for a writer, but the reads must: a pipe's writer may be slow. A
    // FIFO that no process holds open for writing still ends at once.
    if (S_ISFIFO(info.st_mode)) {
        const int flags = ::fcntl(file.fd, F_GETFL);
        if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            fail("read", what, path, std::strerror(errno));
        }
    }

    std::string content = bytes_up_to_the_limit(file.fd, what, path);
    // An empty pipe is far more often a command that failed (<(sort missing.txt)) or a FIFO
    // nobody wrote into than an empty table, and an empty table gives a run that succeeds
    // without a word.
    if (content.empty() && !S_ISREG(info.st_mode)) {
        fail("read", what, path,
             "it is " + file_type_name(info.st_mode) + " that gave no bytes" +
                 (S_ISFIFO(info.st_mode) ? ": no process wrote into it" : ""));
    }
    return content;
}

std::optional<std::string> read_own_record(int folder, const std::string& name,
                                           const std::string& path, const std::string& what,
                                           bool callers_own) {
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        const int error_number = errno;
        if (error_number == ENOENT) return std::nullopt;
        // What is there tells more than the open's error: ELOOP for a link, ENXIO for a socket.
        struct stat seen;
        if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(seen.st_mode)) fail("read", what, path, "it is a symbolic link");
            if (!S_ISREG(seen.st_mode)) fail("read", what, path, not_regular_text(seen.st_mode));
        }
        fail("read", what, path, std::strerror(error_number));
    }
    struct stat info;
    if (::fstat(file.fd, &info) != 0) fail("read", what, path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) fail("read", what, path, not_regular_text(info.st_mode));
    if (callers_own && info.st_uid != ::geteuid()) {
        fail("read", what, path,
             "it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    }
    return bytes_up_to_the_limit(file.fd, what, path);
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

std::string table_text(std::string text, const std::string& path, const std::string& what) {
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

std::string read_table_text(const std::string& path, const std::string& what) {
    return table_text(read_text_file(path, what), path, what);
}
