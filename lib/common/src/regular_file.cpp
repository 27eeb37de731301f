/*
 * Names file types for messages, owns descriptors and writes whole buffers, handing failures back
 * as errno values or a negative descriptor instead of throwing.
 */
#include "common/regular_file.h"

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

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
ReadingFile::ReadingFile(const std::string& path)
    : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}

ReadingFile::~ReadingFile() {
    if (fd >= 0) ::close(fd);
}

FileDescriptor::~FileDescriptor() { close(); }

// Closes the descriptor held so far, dropping its error, and leaves the source at -1 so that its
// destructor closes nothing.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

int FileDescriptor::close() {
    if (fd < 0) return 0;
    const int result = ::close(fd);
    fd = -1;
    // The descriptor is gone even when close reports an error, so it is never closed again.
    return result == 0 ? 0 : errno;
}

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part: with 4 of 10 bytes written, the next call starts at byte 4
        // with 6 left.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}
