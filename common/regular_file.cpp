/*
 * Names a file's type from its mode bits and words the reason for refusing one that is not
 * regular, while ReadingFile holds a descriptor for as long as it lives.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string file_type_name(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "a file of unknown type";
}

std::string not_regular_text(mode_t mode) {
    return "it is " + file_type_name(mode) + ", not a regular file";
}

// O_NONBLOCK lets the open of a FIFO with no writer return at once. A failed open leaves fd
// negative, with errno telling why.
ReadingFile::ReadingFile(const std::string& path)
    : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

ReadingFile::~ReadingFile() {
    if (fd >= 0) ::close(fd);
}

std::optional<std::string> not_regular_reason(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    if (S_ISREG(info.st_mode)) return std::nullopt;
    // Folders get the system's own EISDIR wording, as in read_text_file.
    if (S_ISDIR(info.st_mode)) return std::string(std::strerror(EISDIR));
    return not_regular_text(info.st_mode);
}
