#pragma once

#include <fcntl.h>

#include <functional>
#include <string>
#include <utility>

#include "common/regular_file.h"
#include "common/report.h"

// A file by its name in a folder: `name` relative to the folder open as `folder`, or a path
// itself when `folder` is AT_FDCWD; `path` names it in messages.
struct FolderFile {
    int folder = AT_FDCWD;
    std::string name;
    std::string path;
};

// A folder that tables are written in, named `path` in messages: reached through `fd`, a
// descriptor of it that its owner keeps open, so that no link or rename along the path moves a
// table elsewhere once the folder was entered; by the path itself when `fd` is AT_FDCWD, as
// skelvane_exe and tractmerge_exe write.
struct TableFolder {
    // Not explicit: a path given where a folder is wanted is the folder by its path, as the
    // tests of the cohort's library steps give it.
    TableFolder(std::string folder_path, int folder_fd = AT_FDCWD)
        : path(std::move(folder_path)), fd(folder_fd) {}
    // The file `file_name` (no slash in it) in the folder; its path is `path`, a slash unless
    // `path` ends in one, and the name.
    FolderFile file(const std::string& file_name) const;
    std::string path;
    int fd;
};

// Where a table is to go, as open_table_destination found it. With `in_place` open, the table
// is written to that FIFO or character device; otherwise it replaces whatever is at `path` by
// rename. `what` names the file in messages: "ROI table", "group table", "provenance record".
struct TableDestination {
    std::string what;
    std::string path;
    FileDescriptor in_place;
    int folder = AT_FDCWD;  // with `name`, where the table goes; `path` itself by AT_FDCWD
    std::string name;
};

// Looks at what is at `path` before anything is announced or written, from a descriptor of the
// path itself (never a check of the name followed by a separate open). Nothing there, a regular
// file, or a symbolic link to a regular file or to nothing: the table will replace it (a link is
// replaced, never written through). A character device, or a FIFO with a reader: opened now,
// the table is written into it. Throws RunError naming the path and the reason for a folder
// ("Is a directory"), a symbolic link to anything but a regular file, a block device, a socket,
// and a FIFO that no one reads ("cannot open ROI table 'x': it is a FIFO with no reader"),
// which would otherwise hold the run forever. Every failure, here and when the table is written,
// names the file as `what`, "ROI table" in that message.
TableDestination open_table_destination(const std::string& path, const std::string& what);

// The first step of writing a table, after open_table_destination: when a readable file that
// is no folder is already at `path`, tells `report` that it is replaced. The old file stays in
// place until write_table replaces it.
void announce_existing_table(const std::string& path, TableReport& report);

// Puts `content` where `destination` says. A replaced table is written beside the target under
// a short name of the program's own and renamed over it once complete, so a failed or killed
// run leaves either the old table or the new one, never a mix or a partial file in the
// table's place; clean-up removes only that file, once the run has made it. Throws RunError
// naming the path and the reason when the table cannot be written.
void write_table(TableDestination destination, const std::string& content);

// Puts `content` in `file` as open_table_destination and write_table do, but never into a file
// in place: in a folder that is the program's own, a FIFO, a device or a socket at the path is
// replaced like a regular file (a folder and a symbolic link to anything but a regular file are
// refused). In a folder entered by descriptor every open, link, rename and removal is relative
// to `file.folder`, and the partial table is made in that folder.
void replace_table_file(const FolderFile& file, const std::string& content,
                        const std::string& what);

// A table's bytes given piece by piece: the function is called with a sink that takes each
// piece in turn, in order.
using TableSink = std::function<void(const std::string&)>;
using TablePieces = std::function<void(const TableSink&)>;

// replace_table_file for a table too large to be held whole: its pieces are written to the
// partial table as they are made, so that only a piece at a time is held. The same faults end
// it the same way; an exception of `content` (running out of memory) passes through, leaving
// whatever was at the path and no partial table.
void replace_table_file_by_pieces(const FolderFile& file, const TablePieces& content,
                                  const std::string& what);

// Removes `file`, when there is one, refusing what replace_table_file refuses. Throws RunError
// "cannot remove <what> 'x': reason" when it cannot be removed.
void remove_table_file(const FolderFile& file, const std::string& what);

// Removes from `folder` the partial tables that runs which have ended left there: regular files
// of this user named as this program names them (".skelvane-partial-PID-N") whose process is
// gone. Files that cannot be removed are left as they are.
void remove_stale_partial_tables(const TableFolder& folder);
