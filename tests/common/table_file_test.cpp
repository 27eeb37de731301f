#include "table_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "run_error_text.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

std::string failure_text(const std::string& path) {
    return run_error_text([&] { write_table_file(path, "Tract,Average,nVoxels\n"); });
}

TEST(TableFile, NewTableIsWrittenWithOrdinaryPermissionsAndNothingElseIsLeft) {
    const TempFolder temp("table");
    const std::string folder = temp.path();
    const std::string path = folder + "/out.csv";
    const mode_t old_mask = ::umask(022);
    ::testing::internal::CaptureStdout();
    announce_existing_table(path);
    write_table_file(path, "Tract,Average,nVoxels\nA,1,2\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::umask(old_mask);
    EXPECT_EQ(read_file(path), "Tract,Average,nVoxels\nA,1,2\n");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(folder_entries(folder), std::set<std::string>{"out.csv"});
}

TEST(TableFile, ExistingTableIsAnnouncedOnceAndReplacedWhole) {
    const TempFolder temp("table");
    const std::string folder = temp.path();
    const std::string path = folder + "/out.csv";
    write_file(path, "old content that is longer than the new table\nmore\nmore\n");
    ::testing::internal::CaptureStdout();
    announce_existing_table(path);
    write_table_file(path, "new\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Output file already exists, deleting...\n");
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(folder_entries(folder), std::set<std::string>{"out.csv"});
}

TEST(TableFile, FailuresNameThePathAndTheReason) {
    const TempFolder temp("table");
    const std::string folder = temp.path();
    EXPECT_EQ(failure_text(folder), "cannot write ROI table '" + folder + "': Is a directory");
    EXPECT_EQ(
        failure_text(folder + "/missing/out.csv"),
        "cannot create ROI table '" + folder + "/missing/out.csv': No such file or directory");
    // A character device is written in place; through a link it would be a surprise.
    EXPECT_EQ(failure_text("/dev/full"),
              "cannot write ROI table '/dev/full': No space left on device");
    const std::string full = folder + "/full.csv";
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    EXPECT_EQ(failure_text(full), "cannot write ROI table '" + full +
                                      "': it is a symbolic link to a character device, not to a "
                                      "regular file");
    EXPECT_EQ(folder_entries(folder), std::set<std::string>{"full.csv"});
}

}  // namespace
