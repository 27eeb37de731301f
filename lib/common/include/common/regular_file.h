#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// What a file of this type is called in messages: "a directory", "a FIFO", ...
std::string file_type_name(mode_t mode);

// "it is a FIFO, not a regular file" and the like: why a file of this type, which is neither a
// regular file nor a directory, cannot be read through.
std::string not_regular_text(mode_t mode);

// A file opened for reading, closed when this goes. The open does not wait for a FIFO's writer
// (O_NONBLOCK) nor makes a terminal the controlling one, so what the file is can be looked at
// (fstat) before anything is read. `fd` is -1 when the open failed, and errno then tells why.
struct ReadingFile {
    explicit ReadingFile(const std::string& path);
    ~ReadingFile();
    ReadingFile(const ReadingFile&) = delete;
    ReadingFile& operator=(const ReadingFile&) = delete;
    int fd;
};

// A file descriptor of the program's own, closed when this goes; -1 for none.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor = -1) : fd(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes the descriptor now; returns 0 or the errno of a failed close, which for a file
    // written may be the first news of a failed write.
    int close();
    int fd;
};

// Writes all `size` bytes at `data` to `fd`, resuming after partial writes and interruptions.
// Returns 0 or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size);
