#include "common/table_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>

#include "common/run_error.h"

namespace {

// What is written and where, as every failure names it: "ROI table 'out.csv'"; the file is
// reached as `name` relative to `folder`.
struct Target {
    const std::string& what;
    const std::string& path;
    int folder;
    const std::string& name;
};

[[noreturn]] void fail_because(const char* action, const Target& target,
                               const std::string& reason) {
    throw RunError(std::string("cannot ") + action + " " + target.what + " '" + target.path +
                   "': " + reason);
}

[[noreturn]] void fail(const char* action, const Target& target, int error_number) {
    throw SystemCallError(std::string("cannot ") + action + " " + target.what + " " +
                              quoted_with_reason(target.path, error_number),
                          error_number);
}

// Replacing a link never writes through it, but a link to a device or a FIFO (/dev/stdout, say)
// was most likely meant to be written through, and replacing it would surprise.
void check_link_target(const Target& table) {
    const FileDescriptor target(::openat(table.folder, table.name.c_str(), O_PATH | O_CLOEXEC));
    if (target.fd < 0) {
        // A link to nothing, or a loop of links, leads to no file that the table could harm.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return;
        fail("open", table, errno);
    }
    struct stat info;
    if (::fstat(target.fd, &info) != 0) fail("open", table, errno);
    if (S_ISREG(info.st_mode)) return;
    if (S_ISDIR(info.st_mode)) fail("write", table, EISDIR);
    fail_because(
        "write", table,
        "it is a symbolic link to " + file_type_name(info.st_mode) + ", not to a regular file");
}

// Opening a FIFO for writing waits for a reader that may never come, so the open does not
// wait: no reader is an error at once.
FileDescriptor open_in_place(const Target& table, const struct stat& seen) {
    FileDescriptor file(::openat(table.folder, table.name.c_str(),
                                 O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENXIO && S_ISFIFO(seen.st_mode)) {
            fail_because("open", table, "it is a FIFO with no reader");
        }
        fail("open", table, errno);
    }
    struct stat info;
    if (::fstat(file.fd, &info) != 0) fail("open", table, errno);
    if (info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) {
        fail_because("open", table, "it was replaced while it was being opened");
    }
    // A reader slower than the table is waited for once it is there.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail("open", table, errno);
    }
    return file;
}

enum class Devices { written_in_place, replaced };

// What is at the path is looked at through a descriptor of the path itself: O_PATH opens
// nothing, so neither a FIFO nor a device notices, and no check of the name can be outdated by
// an open that follows it.
TableDestination destination_of(const Target& table, Devices devices) {
    TableDestination destination{table.what, table.path, FileDescriptor(), table.folder,
                                 table.name};
    const FileDescriptor at(
        ::openat(table.folder, table.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Nothing is there, or the name cannot be looked at: making the table tells why, if it
    // cannot be made.
    if (at.fd < 0) return destination;
    struct stat info;
    if (::fstat(at.fd, &info) != 0) fail("open", table, errno);
    if (S_ISREG(info.st_mode)) return destination;
    if (S_ISDIR(info.st_mode)) fail("write", table, EISDIR);
    if (S_ISLNK(info.st_mode)) {
        check_link_target(table);
        return destination;
    }
    if (devices == Devices::replaced) return destination;
    // Writing a table over a disk or a partition destroys it.
    if (S_ISBLK(info.st_mode)) fail_because("write", table, "it is a block device");
    if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        fail_because("write", table, "it is " + file_type_name(info.st_mode));
    }
    destination.in_place = open_in_place(table, info);
    return destination;
}

// Partial tables have a short name of their own, so that beside any table name the file
// system allows there is room for it; the PID tells a later run whether its writer is gone,
// and the count keeps apart the tables that threads of one run write at the same time.
constexpr char partial_prefix[] = ".skelvane-partial-";
constexpr int max_partial_attempts = 100;
std::atomic<unsigned long> partial_count{0};

// The part of `path` up to and including its last slash; empty for a bare name.
std::string folder_prefix(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string next_partial_path(const std::string& prefix) {
    return prefix + partial_prefix + std::to_string(::getpid()) + "-" +
           std::to_string(partial_count++);
}

// A partial table that this run made, and which file it is: clean-up removes it only while
// the name still leads to that file.
struct PartialTable {
    int folder;
    std::string name;
    dev_t device;
    ino_t inode;
};

void remove_partial(const PartialTable& partial) {
    struct stat info;
    if (::fstatat(partial.folder, partial.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == partial.device && info.st_ino == partial.inode) {
        ::unlinkat(partial.folder, partial.name.c_str(), 0);
    }
}

// Renames the complete partial table over the table's path, unless `error_number` tells that it is
// not complete; on any failure removes it and throws.
void put_in_place(const PartialTable& partial, const Target& table, int error_number) {
    if (error_number == 0 &&
        ::renameat(partial.folder, partial.name.c_str(), table.folder, table.name.c_str()) != 0) {
        error_number = errno;
    }
    if (error_number != 0) {
        remove_partial(partial);
        fail("write", table, error_number);
    }
}

// Pieces are gathered up to this size before they are written, so that a table of many short
// lines takes few writes and no more memory than this beside its largest piece.
constexpr std::size_t write_chunk = 1 << 20;

// Writes the pieces of `content` to `fd` in order; returns the first write's error, or 0, and
// takes no more pieces after it. Exceptions of `content` pass through.
int write_pieces(int fd, const TablePieces& content) {
    std::string gathered;
    int error_number = 0;
    content([&](const std::string& piece) {
        if (error_number != 0) return;
        if (gathered.empty() && piece.size() >= write_chunk) {
            error_number = write_all(fd, piece.data(), piece.size());
            return;
        }
        gathered += piece;
        if (gathered.size() >= write_chunk) {
            error_number = write_all(fd, gathered.data(), gathered.size());
            gathered.clear();
        }
    });
    if (error_number == 0 && !gathered.empty()) {
        error_number = write_all(fd, gathered.data(), gathered.size());
    }
    return error_number;
}

// A table whose bytes are all at hand: one piece.
TablePieces whole(const std::string& content) {
    return [&content](const TableSink& sink) { sink(content); };
}

// The temporary file has a name from the start: a run killed while writing leaves it beside
// the table, partial but never in the table's place.
void write_through_named_partial(const Target& table, const TablePieces& content) {
    const std::string prefix = folder_prefix(table.name);
    FileDescriptor file;
    std::string name;
    for (int attempt = 0; attempt < max_partial_attempts && file.fd < 0; ++attempt) {
        name = next_partial_path(prefix);
        // With O_EXCL the file is this run's own exactly when this open made it.
        file = FileDescriptor(::openat(table.folder, name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.fd < 0 && errno != EEXIST) fail("create", table, errno);
    }
    if (file.fd < 0) fail("create", table, EEXIST);
    struct stat info;
    if (::fstat(file.fd, &info) != 0) {
        const int error_number = errno;
        ::unlinkat(table.folder, name.c_str(), 0);
        fail("create", table, error_number);
    }
    const PartialTable partial{table.folder, name, info.st_dev, info.st_ino};
    int error_number = 0;
    try {
        error_number = write_pieces(file.fd, content);
    } catch (...) {
        file.close();
        remove_partial(partial);
        throw;
    }
    const int close_error = file.close();
    if (error_number == 0) error_number = close_error;
    put_in_place(partial, table, error_number);
}

// The new table is written to a file without a name and given one only once it is complete,
// so a run killed while writing leaves nothing behind. Returns false, with nothing written,
// where the kernel or the file system cannot make such a file or /proc, through which it is
// named, is missing.
bool write_through_unnamed_partial(const Target& table, const TablePieces& content) {
    const std::string prefix = folder_prefix(table.name);
    FileDescriptor file(::openat(table.folder, prefix.empty() ? "." : prefix.c_str(),
                                 O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR) return false;
        fail("create", table, errno);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    if (::access(self.c_str(), F_OK) != 0) return false;
    const int write_error = write_pieces(file.fd, content);
    if (write_error != 0) fail("write", table, write_error);
    struct stat info;
    if (::fstat(file.fd, &info) != 0) fail("write", table, errno);

    std::string name;
    int error_number = EEXIST;
    for (int attempt = 0; attempt < max_partial_attempts && error_number == EEXIST; ++attempt) {
        name = next_partial_path(prefix);
        error_number =
            ::linkat(AT_FDCWD, self.c_str(), table.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                ? 0
                : errno;
    }
    // No name was made, so there is nothing to remove.
    if (error_number != 0) fail("write", table, error_number);
    put_in_place({table.folder, name, info.st_dev, info.st_ino}, table, file.close());
    return true;
}

void write_by_rename(const Target& table, const TablePieces& content) {
    if (!write_through_unnamed_partial(table, content)) write_through_named_partial(table, content);
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The PID of a "PID-N" name tail, or 0 when `tail` is no such tail.
pid_t pid_of_tail(const std::string& tail) {
    const std::string::size_type dash = tail.find('-');
    if (dash == std::string::npos) return 0;
    const std::string pid = tail.substr(0, dash);
    // Longer than any PID the kernel gives.
    if (!all_digits(pid) || pid.size() > 9 || !all_digits(tail.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::stol(pid));
}

// For a name of the program's partial tables, the PID it carries; nothing for any other name.
std::optional<pid_t> partial_pid(const std::string& name) {
    const std::string prefix = partial_prefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const pid_t pid = pid_of_tail(name.substr(prefix.size()));
    if (pid > 0) return pid;
    return std::nullopt;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

FolderFile TableFolder::file(const std::string& file_name) const {
    std::string joined =
        !path.empty() && path.back() == '/' ? path + file_name : path + "/" + file_name;
    if (fd == AT_FDCWD) return {fd, joined, joined};
    return {fd, file_name, std::move(joined)};
}

TableDestination open_table_destination(const std::string& path, const std::string& what) {
    return destination_of({what, path, AT_FDCWD, path}, Devices::written_in_place);
}

void announce_existing_table(const std::string& path, TableReport& report) {
    const ReadingFile file(path);
    if (file.fd < 0) return;
    // A folder opens for reading too, but it is no table and will not be replaced.
    struct stat info;
    if (::fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) return;
    report.existing_table_replaced(path);
}

void write_table(TableDestination destination, const std::string& content) {
    const std::string name = destination.folder == AT_FDCWD ? destination.path : destination.name;
    const Target table{destination.what, destination.path, destination.folder, name};
    if (destination.in_place.fd < 0) {
        write_by_rename(table, whole(content));
        return;
    }
    const int write_error = write_all(destination.in_place.fd, content.data(), content.size());
    const int close_error = destination.in_place.close();
    if (write_error != 0) fail("write", table, write_error);
    if (close_error != 0) fail("close", table, close_error);
}

void replace_table_file(const FolderFile& file, const std::string& content,
                        const std::string& what) {
    write_table(destination_of({what, file.path, file.folder, file.name}, Devices::replaced),
                content);
}

void replace_table_file_by_pieces(const FolderFile& file, const TablePieces& content,
                                  const std::string& what) {
    const Target table{what, file.path, file.folder, file.name};
    destination_of(table, Devices::replaced);
    write_by_rename(table, content);
}

void remove_table_file(const FolderFile& file, const std::string& what) {
    const Target table{what, file.path, file.folder, file.name};
    destination_of(table, Devices::replaced);
    if (::unlinkat(file.folder, file.name.c_str(), 0) != 0 && errno != ENOENT) {
        fail("remove", table, errno);
    }
}

void remove_stale_partial_tables(const TableFolder& folder) {
    // A listing of its own, since a descriptor that readdir moves through would move for every
    // other user of the folder's descriptor too.
    FileDescriptor opened(::openat(folder.fd, folder.fd == AT_FDCWD ? folder.path.c_str() : ".",
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.fd < 0) return;
    const std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(opened.fd));
    if (!listing) return;
    opened.fd = -1;
    const int folder_fd = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        const std::optional<pid_t> pid = partial_pid(name);
        if (!pid || !process_is_gone(*pid)) continue;
        struct stat info;
        if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlinkat(folder_fd, name.c_str(), 0);
    }
}
