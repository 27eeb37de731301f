/*
 * Runs the writing, replacing and removing of table files against real files, folders, links,
 * devices and FIFOs in temporary folders. After a call the tests look at three things: the content
 * at the path, the exact error text, and the folder's list of entries, which shows whether a
 * partial file was left behind. The later tests feed a table in many pieces and make it fail
 * midway, then work through a folder's descriptor after its path has come to lead elsewhere. Some
 * tests change the umask, a resource limit or a signal handler, which belong to the whole process,
 * and put them back before they end.
 */
#include "common/table_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <new>
#include <set>
#include <tuple>
#include <vector>

#include "run_error_text.h"
#include "run_program.h"
#include "table_notices.h"
#include "temp_folder.h"

namespace {

// A table written as skelvane_exe and tractmerge_exe write theirs: where is the path, then the
// content.
void write_table_file(const std::string& path, const std::string& content,
                      const std::string& what) {
    // Opening and writing are separate steps, and either may throw; the caller's word for the file
    // is given at the opening, yet failures of the write name it too.
    write_table(open_table_destination(path, what), content);
}

std::string failure_text(const std::string& path) {
    return run_error_text([&] { write_table_file(path, "Tract,Average,nVoxels\n", "ROI table"); });
}

TEST(TableFile, NewTableIsWrittenWithOrdinaryPermissionsAndNothingElseIsLeft) {
    const TempFolder temp("table");
    const std::string folder = temp.path();
    const std::string path = folder + "/out.csv";
    // Fixes the mask so that the expected mode does not hang on the environment: 0666 without the
    // bits of 022 is 0644.
    const mode_t old_mask = ::umask(022);
    TableNotices notices;
    // Has to come before the write, as afterwards the new table itself would be found and
    // announced as an old one.
    announce_existing_table(path, notices);
    write_table_file(path, "Tract,Average,nVoxels\nA,1,2\n", "ROI table");
    EXPECT_TRUE(notices.replaced.empty());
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
    // Longer than the new table on purpose: if the new text were written over the old without
    // cutting it off, the rest would still be there to see.
    write_file(path, "old content that is longer than the new table\nmore\nmore\n");
    TableNotices notices;
    ::testing::internal::CaptureStdout();
    announce_existing_table(path, notices);
    write_table_file(path, "new\n", "ROI table");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "told to the report given alone";
    EXPECT_EQ(notices.replaced, std::vector<std::string>{path});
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
    // The link leads to the same device that was just opened directly, so the two messages differ
    // only because of the link.
    const std::string full = folder + "/full.csv";
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    EXPECT_EQ(failure_text(full), "cannot write ROI table '" + full +
                                      "': it is a symbolic link to a character device, not to a "
                                      "regular file");
    EXPECT_EQ(folder_entries(folder), std::set<std::string>{"full.csv"});
}

// Every failure names the file by what the caller says it is.
struct WhatCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& what)> act;
    // Prepares the obstacle. It gets the path by reference because a case may change it, as the
    // one with a missing folder does.
    std::function<void(const std::string& folder, std::string& path)> plant;
    std::string error;  // with WHAT for what was written and PATH for its path
};

void PrintTo(const WhatCase& c, std::ostream* out) { *out << c.name; }

// The parameter is a pair of a case and a word for the file, so that every case runs with every
// word.
class TableFileWhat : public ::testing::TestWithParam<std::tuple<WhatCase, std::string>> {};

TEST_P(TableFileWhat, FailuresNameTheFileAsTheCallerCallsIt) {
    const WhatCase& c = std::get<0>(GetParam());
    const std::string& what = std::get<1>(GetParam());
    const TempFolder temp("table-what");
    std::string path = temp.path() + "/record.json";
    // Runs before the expected text is built, since it may change the path that the text has to
    // name.
    c.plant(temp.path(), path);

    std::string expected = c.error;
    // Each error text must hold WHAT and PATH: if one is missing, find gives npos and replace
    // throws std::out_of_range.
    expected.replace(expected.find("WHAT"), 4, what);
    expected.replace(expected.find("PATH"), 4, path);
    EXPECT_EQ(run_error_text([&] { c.act(path, what); }), expected);
}

// Returns void because the ASSERT macros can only be used in functions that do.
void make_folder(const std::string&, std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
}

// Five cases with three words make fifteen tests. AT_FDCWD has the path resolved as in a plain
// open, so these cases need no folder descriptor. The FIFO case must end in an error: an ordinary
// blocking open for writing would wait for a reader that never comes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableFileWhat,
    ::testing::Combine(
        ::testing::Values(
            WhatCase{"WrittenOverAFolder",
                     [](const std::string& path, const std::string& what) {
                         write_table_file(path, "{}\n", what);
                     },
                     make_folder, "cannot write WHAT 'PATH': Is a directory"},
            WhatCase{"ReplacingAFolder",
                     [](const std::string& path, const std::string& what) {
                         replace_table_file(FolderFile{AT_FDCWD, path, path}, "{}\n", what);
                     },
                     make_folder, "cannot write WHAT 'PATH': Is a directory"},
            WhatCase{"RemovingALinkToADevice",
                     [](const std::string& path, const std::string& what) {
                         remove_table_file(FolderFile{AT_FDCWD, path, path}, what);
                     },
                     [](const std::string&, std::string& path) {
                         ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
                     },
                     "cannot write WHAT 'PATH': it is a symbolic link to a character device, "
                     "not to a regular file"},
            WhatCase{"InAMissingFolder",
                     [](const std::string& path, const std::string& what) {
                         replace_table_file(FolderFile{AT_FDCWD, path, path}, "{}\n", what);
                     },
                     [](const std::string& folder, std::string& path) {
                         path = folder + "/missing/record.json";
                     },
                     "cannot create WHAT 'PATH': No such file or directory"},
            WhatCase{"AFifoWithNoReader",
                     [](const std::string& path, const std::string& what) {
                         open_table_destination(path, what);
                     },
                     [](const std::string&, std::string& path) {
                         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                     },
                     "cannot open WHAT 'PATH': it is a FIFO with no reader"}),
        ::testing::Values("ROI table", "group table", "provenance record")),
    [](const ::testing::TestParamInfo<std::tuple<WhatCase, std::string>>& info) {
        std::string what = std::get<1>(info.param);
        // Test names may hold only letters, digits and underscores, so "ROI table" becomes
        // "ROI_table".
        for (char& c : what) c = c == ' ' ? '_' : c;
        return std::string(std::get<0>(info.param).name) + "_" + what;
    });

// Once a folder is entered, its tables go where it is, whatever its old path leads to by then:
// here it was moved away and a link to another folder put in its place.
// A table of many pieces, more than the writer gathers before a write, as a cohort's group
// tables and provenance record are given.
TablePieces numbered_lines(int count, bool fail_midway = false) {
    // The lambda copies both arguments because it is called after this function has returned. It
    // keeps no state between calls, so each call gives the same pieces again. With 30000 lines of
    // at least 107 bytes, the text is a little over 3 MiB.
    return [=](const TableSink& sink) {
        for (int line = 0; line < count; ++line) {
            if (fail_midway && line == count / 2) throw std::bad_alloc();
            sink("line " + std::to_string(line) + std::string(100, '.') + "\n");
        }
    };
}

std::string joined(const TablePieces& pieces) {
    std::string text;
    pieces([&](const std::string& piece) { text += piece; });
    return text;
}

TEST(TableFileByPieces, ReplacesTheTableWithThePiecesInOrder) {
    const TempFolder temp("pieces");
    const std::string path = temp.path() + "/group_average.csv";
    write_file(path, "old\n");
    const TablePieces pieces = numbered_lines(30000);
    replace_table_file_by_pieces({AT_FDCWD, path, path}, pieces, "group table");
    // Calls the same pieces a second time to build the expected text, which works only because
    // they come out alike on each call.
    EXPECT_EQ(read_file(path), joined(pieces));
    EXPECT_GT(read_file(path).size(), 3u << 20);
    EXPECT_EQ(folder_entries(temp.path()), std::set<std::string>{"group_average.csv"});
}

// The pieces stop coming midway (the run ran out of memory): the old table stays, whole, and
// nothing else is left.
TEST(TableFileByPieces, PiecesThatFailMidwayLeaveTheOldTableAndNothingElse) {
    const TempFolder temp("pieces");
    const std::string path = temp.path() + "/provenance.json";
    write_file(path, "old\n");
    // The exception must come through with its own type, not turned into an error about the table.
    EXPECT_THROW(replace_table_file_by_pieces({AT_FDCWD, path, path}, numbered_lines(30000, true),
                                              "provenance record"),
                 std::bad_alloc);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(folder_entries(temp.path()), std::set<std::string>{"provenance.json"});
}

// A file size limit that the table passes after its first writes: the write fails (SIGXFSZ
// ignored), the old table stays and nothing else is left.
TEST(TableFileByPieces, AWriteThatFailsHalfwayLeavesTheOldTableAndNothingElse) {
    const TempFolder temp("pieces");
    const std::string path = temp.path() + "/group_nvoxels.csv";
    write_file(path, "old\n");
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    // Lowers only the soft limit; the hard one stays as it was, so the soft one can be raised
    // again without privileges. At 2 MiB the limit falls about two thirds of the way through the
    // table of over 3 MiB.
    limited.rlim_cur = 2u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write that goes over the limit
    // fails with EFBIG, which is the "File too large" expected below.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string failure = run_error_text([&] {
        replace_table_file_by_pieces({AT_FDCWD, path, path}, numbered_lines(30000), "group table");
    });
    // The handler and the limit are put back before the checks, so that a failing check cannot
    // leave the process with them changed. The error text was kept in a string for this reason.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(failure, "cannot write group table '" + path + "': File too large");
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(folder_entries(temp.path()), std::set<std::string>{"group_nvoxels.csv"});
}

TEST(TableFileInAFolder, IsWrittenAndRemovedThroughTheFoldersDescriptorOnly) {
    const TempFolder temp("table-folder");
    const std::string entered = temp.path() + "/out";
    const std::string moved = temp.path() + "/moved";
    const std::string elsewhere = temp.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(entered.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    // O_PATH gives a descriptor that only marks the folder and cannot list or read it, but it
    // serves as the base for calls on files inside. It is opened before the rename and so follows
    // the folder to its new place.
    const FileDescriptor fd(::open(entered.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fd.fd, 0);
    ASSERT_EQ(::rename(entered.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), entered.c_str()), 0);
    const TableFolder folder(entered, fd.fd);
    // Holds the old path for messages while the descriptor decides where the file goes, so the two
    // part ways here.
    const FolderFile table = folder.file("group_average.csv");
    EXPECT_EQ(table.path, entered + "/group_average.csv");
    // A dead run's partial table, which only the folder's own clean-up may remove.
    write_file(moved + "/.skelvane-partial-99999999-0", "cut");
    // The same name in the folder the link leads to: it would vanish if the clean-up went by path.
    write_file(elsewhere + "/.skelvane-partial-99999999-0", "cut");

    replace_table_file(table, "subjectID,A\n", "group table");
    remove_stale_partial_tables(folder);

    EXPECT_EQ(read_file(moved + "/group_average.csv"), "subjectID,A\n");
    EXPECT_EQ(folder_entries(moved), std::set<std::string>{"group_average.csv"});
    EXPECT_EQ(folder_entries(elsewhere), std::set<std::string>{".skelvane-partial-99999999-0"});
    // Made in the moved folder, so the error below can arise only through the descriptor, although
    // its text still names the path as it was entered.
    ASSERT_EQ(::mkdir((moved + "/provenance.json").c_str(), 0755), 0);
    EXPECT_EQ(run_error_text([&] {
                  replace_table_file(folder.file("provenance.json"), "{}\n", "provenance record");
              }),
              "cannot write provenance record '" + entered + "/provenance.json': Is a directory");

    remove_table_file(table, "group table");
    EXPECT_EQ(folder_entries(moved), std::set<std::string>{"provenance.json"});
    EXPECT_EQ(folder_entries(elsewhere), std::set<std::string>{".skelvane-partial-99999999-0"});
}

}  // namespace
