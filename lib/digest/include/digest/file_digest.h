#pragma once

#include <cstdint>
#include <string>

// The size and SHA-256 of a file as one read gave them, or why it could not be read.
struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;  // 64 hexadecimal digits; empty when `error` is set
    // "cannot read <what> 'path': reason" or "not enough memory to hash <what> 'path'"; empty
    // on success
    std::string error;
};

// Reads the file at `path` through once, in blocks of 1 MiB. `what` names the file's role in
// the error. A FIFO or a device is refused unread: it may block or never end. Never throws
// for a file that is missing, vanishes or cannot be read, nor when there is not enough memory
// to hash it; that is what `error` says.
FileDigest digest_file(const std::string& path, const std::string& what);

// The size and SHA-256 of `bytes`, which were read from `path`, for an input that is read only
// once (a table from a pipe gives its bytes only once). Never throws: when there is not enough
// memory to hash them, `error` says "not enough memory to hash <what> 'path'".
FileDigest digest_bytes(const std::string& bytes, const std::string& path, const std::string& what);
