#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "digest/input_files.h"
#include "digest/sha256.h"
#include "image/file_watcher.h"

// The files of one image hashed as the image layer reads them, so that its provenance costs no
// second read of them. Hashing never fails the reading: when it cannot go on (short of
// memory), there are no inputs, as there are none when a file was not read to its end.
class ReadDigest : public FileWatcher {
  public:
    // `role` and `path` as hashed_image_inputs takes them.
    ReadDigest(std::string role, std::string path);

    void start_file(const std::string& file) override;
    void take(const unsigned char* bytes, std::size_t n_bytes) override;
    void end_file() override;

    // The image's files as hashed_image_inputs lists them, each hashed whole as it was read;
    // empty unless every file that was started was read to its end.
    std::vector<InputFile> inputs() const;

  private:
    std::string role_;
    std::string path_;
    std::vector<InputFile> done_;
    std::string file_;  // the file being read, or empty
    std::unique_ptr<Sha256> sha_;
    std::uint64_t size_ = 0;
    bool broken_ = false;
};
