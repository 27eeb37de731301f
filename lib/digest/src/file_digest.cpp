/*
 * Hashes a file, or bytes already in memory, and reports failure in the result's error text. Both
 * public functions catch std::bad_alloc around the whole work, so a failed allocation in the
 * block, the strings or the hash state ends up there too. A file goes from open through the type
 * checks to one read loop that feeds the hash.
 */
#include "digest/file_digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "common/named_stage.h"
#include "common/regular_file.h"
#include "digest/sha256.h"

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;

FileDigest failed(const std::string& what, const std::string& path, const std::string& reason) {
    FileDigest digest;
    digest.error = "cannot read " + what + " '" + path + "': " + reason;
    return digest;
}

FileDigest out_of_memory(const std::string& what, const std::string& path) {
    FileDigest digest;
    digest.error = not_enough_memory_to("hash " + what + " '" + path + "'");
    return digest;
}

FileDigest read_digest(const std::string& path, const std::string& what) {
    const ReadingFile file(path);
    if (file.fd < 0) return failed(what, path, std::strerror(errno));
    struct stat info;
    // Asks the open descriptor, not the path, so the file checked is the one read even if the path
    // is replaced meanwhile.
    if (::fstat(file.fd, &info) != 0) return failed(what, path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return failed(what, path, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) {
        return failed(what, path, not_regular_text(info.st_mode));
    }

    // Not one buffer per thread: glibc ends the process when it has no memory to register the
    // buffer's destructor with a thread, and malloc reuses the block one file frees for the next.
    std::vector<unsigned char> block(block_bytes);
    Sha256 sha;
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t got = ::read(file.fd, block.data(), block.size());
        if (got < 0) {
            // A signal arrived before any byte was read, so trying again loses nothing.
            if (errno == EINTR) continue;
            return failed(what, path, std::strerror(errno));
        }
        if (got == 0) break;
        // Only the first `got` bytes are new; after a short read the rest of the block is left
        // from before.
        sha256_update(sha, block.data(), static_cast<std::size_t>(got));
        // Counted from the bytes hashed, not taken from fstat, so size and digest agree even if
        // the file grows. With full reads, 2,500,000 bytes come as 1,048,576 + 1,048,576 +
        // 402,848.
        size += static_cast<std::uint64_t>(got);
    }
    FileDigest digest;
    digest.size = size;
    digest.sha256 = sha256_hex(sha);
    return digest;
}

}  // namespace

FileDigest digest_file(const std::string& path, const std::string& what) {
    try {
        return read_digest(path, what);
    } catch (const std::bad_alloc&) {
        return out_of_memory(what, path);
    }
}

FileDigest digest_bytes(const std::string& bytes, const std::string& path,
                        const std::string& what) {
    try {
        Sha256 sha;
        sha256_update(sha, bytes.data(), bytes.size());
        FileDigest digest;
        digest.size = bytes.size();
        digest.sha256 = sha256_hex(sha);
        return digest;
    } catch (const std::bad_alloc&) {
        return out_of_memory(what, path);
    }
}
