/*
 * Hashes one file at a time through start_file, take and end_file, and collects the finished
 * entries for inputs(). Once `broken_` is set it stays set, and the whole image then gives no
 * entries.
 */
#include "digest/read_digest.h"

#include <exception>
#include <utility>

ReadDigest::ReadDigest(std::string role, std::string path)
    : role_(std::move(role)), path_(std::move(path)) {}

void ReadDigest::start_file(const std::string& file) {
    // A name still set means the previous file never reached end_file.
    if (!file_.empty()) broken_ = true;
    file_ = file;
    size_ = 0;
    try {
        sha_ = std::make_unique<Sha256>();
    } catch (const std::exception&) {
        broken_ = true;
    }
}

void ReadDigest::take(const unsigned char* bytes, std::size_t n_bytes) {
    if (broken_ || !sha_) return;
    try {
        sha256_update(*sha_, bytes, n_bytes);
        size_ += n_bytes;
    } catch (const std::exception&) {
        broken_ = true;
    }
}

void ReadDigest::end_file() {
    if (broken_ || !sha_ || file_.empty()) return;
    try {
        FileDigest digest;
        digest.size = size_;
        digest.sha256 = sha256_hex(*sha_);
        done_.push_back({role_, path_, file_, std::move(digest)});
    } catch (const std::exception&) {
        broken_ = true;
    }
    // An empty name marks that no file is open, which inputs() requires before it gives anything.
    file_.clear();
    sha_.reset();
}

std::vector<InputFile> ReadDigest::inputs() const {
    if (broken_ || !file_.empty()) return {};
    return done_;
}
