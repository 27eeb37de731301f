// Files hashed in 1 MiB blocks against what sha256sum says of them, and the files that
// cannot be hashed.
#include "digest/file_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "run_program.h"
#include "sha256sum.h"
#include "temp_folder.h"
#include "xorshift.h"

namespace {

namespace fs = std::filesystem;

// Bytes that repeat with no short period, so that a block hashed twice or skipped shows.
std::string varied_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    Xorshift32 numbers;
    // Draws one number for each byte and keeps its low eight bits.
    for (char& byte : bytes) byte = static_cast<char>(numbers.next());
    return bytes;
}

class FileDigestTest : public ::testing::Test {
  protected:
    // Declared before dir_, whose initialiser calls path() on it.
    const TempFolder temp_{"file-digest"};
    const std::string dir_ = temp_.path();
};

TEST_F(FileDigestTest, AgreesWithSha256sumAcrossBlockBoundaries) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    // SHA-256 works on 64-byte blocks and ends the data with one marker byte and an 8-byte length.
    // With 55 bytes that makes exactly 64, while 56 already need a second block. The sizes around
    // 1 MiB do the same for the read blocks: one byte short, exact, one byte over, then three full
    // blocks and a tail of 17.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{55}, std::size_t{56}, std::size_t{63}, std::size_t{64},
          mib - 1, mib, mib + 1, 3 * mib + 17}) {
        const std::string path = dir_ + "/file" + std::to_string(size);
        write_file(path, varied_bytes(size));
        const FileDigest digest = digest_file(path, "test file");
        // An empty error is the sign of success, so it is checked before the size and the digest.
        EXPECT_EQ(digest.error, "") << size;
        EXPECT_EQ(digest.size, size);
        EXPECT_EQ(digest.sha256, sha256sum_of(path)) << size;
    }
}

// A table from a pipe is hashed as the bytes that were read: the digest must be the file's.
TEST_F(FileDigestTest, BytesAlreadyReadHashAsTheirFileDoes) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{55}, std::size_t{64}, (std::size_t{1} << 20) + 1}) {
        const std::string path = dir_ + "/table" + std::to_string(size);
        const std::string bytes = varied_bytes(size);
        write_file(path, bytes);
        // The path given here is not that of the file written above, so a digest equal to the
        // file's must come from the bytes in memory.
        const FileDigest digest = digest_bytes(bytes, "/dev/fd/63", "look-up table");
        EXPECT_EQ(digest.error, "") << size;
        EXPECT_EQ(digest.size, size);
        EXPECT_EQ(digest.sha256, sha256sum_of(path)) << size;
    }
}

struct UnreadableCase {
    const char* name;
    // A function rather than a path, because the parameters are built before any test runs and the
    // temporary folder exists only inside one.
    std::function<std::string(const std::string& dir)> make;  // returns the path
    const char* reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFileTest : public FileDigestTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

// A failure comes back in the result instead of as an exception: error holds the whole message and
// sha256 stays empty. The second argument of digest_file is the wording that names the file's role
// in that message.
TEST_P(UnreadableFileTest, GivesTheReasonAndNoDigest) {
    const std::string path = GetParam().make(dir_);
    const FileDigest digest = digest_file(path, "subject image");
    EXPECT_EQ(digest.error, "cannot read subject image '" + path + "': " + GetParam().reason);
    EXPECT_EQ(digest.sha256, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableFileTest,
    ::testing::Values(UnreadableCase{"Missing",
                                     [](const std::string& dir) { return dir + "/gone.nii.gz"; },
                                     "No such file or directory"},
                      UnreadableCase{"Folder",
                                     [](const std::string& dir) {
                                         // Linux lets a folder be opened for reading and fails
                                         // only the read itself with this reason, so a successful
                                         // open proves nothing yet.
                                         fs::create_directory(dir + "/folder.nii");
                                         return dir + "/folder.nii";
                                     },
                                     "Is a directory"},
                      // Read without a writer, a FIFO would hold the test for ever.
                      UnreadableCase{"Fifo",
                                     [](const std::string& dir) {
                                         const std::string path = dir + "/fifo.nii";
                                         // Throwing ends the test at the failed set-up; otherwise
                                         // the missing file would show up as a wrong reason
                                         // further down.
                                         if (::mkfifo(path.c_str(), 0600) != 0)
                                             throw std::runtime_error(path);
                                         return path;
                                     },
                                     "it is a FIFO, not a regular file"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

}  // namespace
