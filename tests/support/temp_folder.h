#pragma once

#include <string>

// A new empty folder under the system's temporary folder ($TMPDIR, else /tmp), named
// skelvane-TAG-XXXXXX, that goes with everything in it when the TempFolder goes. Use one per
// test, as a local or a fixture member, for every file a test makes:
//
//     const TempFolder folder("lut");
//     write_file(folder.path() + "/lut.txt", ...);
//
// When the GoogleTest test that is running by then has failed, the folder is kept for a look
// instead, and a line on standard error names it. A folder that a test suite holds beyond its
// tests (made in SetUpTestSuite) is always removed. Throws std::runtime_error when the folder
// cannot be made; a folder that cannot be removed is named on standard error.
class TempFolder {
  public:
    explicit TempFolder(const std::string& tag);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
