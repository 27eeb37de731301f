#pragma once

#include <cstddef>
#include <string>

// Sees, file by file and in order, every byte that the image layer reads from an image's files,
// raw as they lie on disk: a digest of the files then costs no second read of them.
class FileWatcher {
  public:
    virtual ~FileWatcher() = default;
    // The file `path` is about to be read from its first byte.
    virtual void start_file(const std::string& path) = 0;
    // The file's next bytes.
    virtual void take(const unsigned char* bytes, std::size_t n_bytes) = 0;
    // Every byte of the file, to its end, has been taken. Never called for a file whose
    // reading stopped short (a fault, an image refused before its data were read).
    virtual void end_file() = 0;
};
