#include "table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

#include "regular_file.h"
#include "run_error.h"

namespace {

// New tables get the permissions an ordinary file creation would give them, not mkstemp's 0600.
mode_t creation_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

[[noreturn]] void fail(const char* action, const std::string& path, int error_number) {
    throw RunError(std::string("cannot ") + action + " ROI table " +
                   quoted_with_reason(path, error_number));
}

// Returns 0 or the errno of the first failed write.
int write_all(int fd, const std::string& content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

void write_in_place(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail("open", path, errno);
    const int write_error = write_all(fd, content);
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    if (write_error != 0) fail("write", path, write_error);
    if (close_error != 0) fail("close", path, close_error);
}

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file has a name from the start: a run killed while writing leaves it beside
// the table, partial but never in the table's place.
void write_through_named_temp(const std::string& path, const std::string& content) {
    std::string temp = path + ".partial-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fail("create", path, errno);
    temp.assign(name.data());

    int error_number = ::fchmod(fd, creation_mode()) == 0 ? 0 : errno;
    if (error_number == 0) error_number = write_all(fd, content);
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    if (error_number == 0) error_number = close_error;
    if (error_number == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error_number = errno;
    if (error_number != 0) {
        ::unlink(temp.c_str());
        fail("write", path, error_number);
    }
}

// The new table is written to a file without a name and given one only once it is complete,
// so a run killed while writing leaves nothing behind. Returns false where the kernel or the
// file system cannot make such a file, with nothing done.
bool write_through_unnamed_temp(const std::string& path, const std::string& content) {
    const int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR) return false;
        fail("create", path, errno);
    }
    const int write_error = write_all(fd, content);
    if (write_error != 0) {
        ::close(fd);
        fail("write", path, write_error);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string temp;
    int error_number = EEXIST;
    for (int attempt = 0; attempt < 100 && error_number == EEXIST; ++attempt) {
        temp = path + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        error_number =
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0
                ? 0
                : errno;
    }
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    // Without /proc the file cannot be named; the named way still works.
    if (error_number == ENOENT) return false;
    if (error_number == 0) error_number = close_error;
    if (error_number == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error_number = errno;
    if (error_number != 0) {
        ::unlink(temp.c_str());
        fail("write", path, error_number);
    }
    return true;
}

void write_by_rename(const std::string& path, const std::string& content) {
    if (!write_through_unnamed_temp(path, content)) write_through_named_temp(path, content);
}

}  // namespace

void announce_existing_table(const std::string& path) {
    // A folder opens for reading too, but it is no table and will not be replaced.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    if (ReadingFile(path).fd >= 0) {
        std::cout << "Output file already exists, deleting..." << std::endl;
    }
}

void write_table_file(const std::string& path, const std::string& content) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail("write", path, EISDIR);
        if (!S_ISREG(info.st_mode)) {
            write_in_place(path, content);
            return;
        }
    }
    write_by_rename(path, content);
}
