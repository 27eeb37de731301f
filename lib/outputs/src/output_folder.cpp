#include "outputs/output_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/input_overwrite.h"
#include "common/run_error.h"
#include "common/table_file.h"
#include "image/image_files.h"

const char* const group_average_name = "group_average.csv";
const char* const group_nvoxels_name = "group_nvoxels.csv";
const char* const provenance_name = "provenance.json";
const char* const group_long_name = "group_long.csv";
const char* const tracts_name = "tracts.csv";
const char* const journal_name = ".skelvane-cohort.journal";

namespace {

const char* const lock_name = ".skelvane-cohort.lock";
const std::string roi_table_suffix = "_ROIout.csv";
const std::string combined_table_suffix = "_combined.csv";

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name leads to the file open as `fd`.
bool is_at(const FolderFile& file, int fd) {
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 &&
           ::fstatat(file.folder, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(opened, named);
}

// A group is the caller's own when it is named as the caller and lists no one else: a
// user-private group, which umask 002 makes every new folder writable by.
bool is_callers_own_group(gid_t gid) {
    const passwd* user = ::getpwuid(::geteuid());
    if (!user) return false;
    const std::string user_name = user->pw_name;
    const group* entry = ::getgrgid(gid);
    if (!entry || user_name != entry->gr_name) return false;
    for (char* const* member = entry->gr_mem; *member; ++member) {
        if (user_name != *member) return false;
    }
    return true;
}

std::string group_name(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? "group '" + std::string(entry->gr_name) + "'" : "group " + std::to_string(gid);
}

[[noreturn]] void refuse_folder(const std::string& path, const std::string& reason) {
    throw RunError("cannot use output folder '" + path + "': " + reason);
}

[[noreturn]] void fail_to_create(const std::string& path, int error_number) {
    throw RunError("cannot create output folder " + quoted_with_reason(path, error_number));
}

// `path` without the slashes that end it, but for the root folder.
std::string without_final_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Where the last component of `path` (without final slashes) is: its folder's path ("" for the
// working folder) and its name.
std::pair<std::string, std::string> split_last(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Folder `name` in the folder open as `parent`, which messages call `path`, opened without
// following a link; made first when missing. One that was there must pass
// trusted_folder_fault; one this call made must still be a folder of the caller's once open.
FileDescriptor enter_folder_at(int parent, const std::string& name, const std::string& path) {
    bool made = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        FileDescriptor folder(
            ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd < 0) {
            const int error_number = errno;
            if (error_number == ENOENT) {
                if (::mkdirat(parent, name.c_str(), 0777) == 0) {
                    made = true;
                } else if (errno != EEXIST) {
                    fail_to_create(path, errno);
                }
                continue;
            }
            struct stat info;
            if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                const std::string fault = trusted_folder_fault(info);
                if (!fault.empty()) refuse_folder(path, fault);
            }
            throw RunError("cannot use output folder " + quoted_with_reason(path, error_number));
        }
        struct stat info;
        if (::fstat(folder.fd, &info) != 0) {
            throw RunError("cannot use output folder " + quoted_with_reason(path, errno));
        }
        // The folder made here is writable by others only as the umask allows, which is the
        // caller's choice.
        if (made && info.st_uid == ::geteuid()) return folder;
        const std::string fault = trusted_folder_fault(info);
        if (!fault.empty()) refuse_folder(path, fault);
        return folder;
    }
    refuse_folder(path, "it keeps changing");
}

// The folder at `path`, made with its missing parents, each made in its own parent; a folder
// that is there is followed as the path names it. `out_dir` names the output folder in
// messages.
FileDescriptor parent_folder(const std::string& path, const std::string& out_dir) {
    FileDescriptor folder(
        ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0) return folder;
    if (errno != ENOENT) fail_to_create(out_dir, errno);
    const auto [above, name] = split_last(without_final_slashes(path));
    if (name.empty() || name == "." || name == "..") fail_to_create(out_dir, ENOENT);
    const FileDescriptor parent = parent_folder(above, out_dir);
    if (::mkdirat(parent.fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        fail_to_create(out_dir, errno);
    }
    folder = FileDescriptor(
        ::openat(parent.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) fail_to_create(out_dir, errno);
    return folder;
}

FileDescriptor enter_output_folder(const std::string& out_dir) {
    const std::string path = without_final_slashes(out_dir);
    if (path == "/") {
        FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (root.fd < 0 || ::fstat(root.fd, &info) != 0) {
            throw RunError("cannot use output folder " + quoted_with_reason(out_dir, errno));
        }
        const std::string fault = trusted_folder_fault(info);
        if (!fault.empty()) refuse_folder(out_dir, fault);
        return root;
    }
    const auto [above, name] = split_last(path);
    const FileDescriptor parent = parent_folder(above, out_dir);
    return enter_folder_at(parent.fd, name, out_dir);
}

}  // namespace

std::string output_path(const std::string& out_dir, const std::string& name) {
    if (!out_dir.empty() && out_dir.back() == '/') return out_dir + name;
    return out_dir + "/" + name;
}

std::string roi_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject_file_stem(subject) + roi_table_suffix);
}

std::string combined_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject_file_stem(subject) + combined_table_suffix);
}

FolderFile roi_table_file(const TableFolder& folder, const Subject& subject) {
    return folder.file(subject_file_stem(subject) + roi_table_suffix);
}

FolderFile combined_table_file(const TableFolder& folder, const Subject& subject) {
    return folder.file(subject_file_stem(subject) + combined_table_suffix);
}

std::string trusted_folder_fault(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != ::geteuid()) {
        return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return (info.st_mode & S_ISVTX) != 0
                   ? "it is a shared folder that every user may write in; name a folder inside it"
                   : "every user may write in it";
    }
    if ((info.st_mode & S_IWGRP) != 0 && !is_callers_own_group(info.st_gid)) {
        return "the users of " + group_name(info.st_gid) + " may write in it";
    }
    return "";
}

OutputFolders::OutputFolders(const std::string& out_dir, const std::vector<std::string>& metrics)
    : out_fd_(enter_output_folder(out_dir)), out_(out_dir, out_fd_.fd) {
    for (const std::string& metric : metrics) {
        const std::string path = output_path(out_dir, metric);
        metric_fds_.push_back(enter_folder_at(out_fd_.fd, metric, path));
        metrics_.emplace_back(path, metric_fds_.back().fd);
    }
    if (metrics.empty()) metrics_.push_back(out_);
}

void refuse_folders_at_output_names(const OutputFolders& folders, bool long_table,
                                    const std::vector<Subject>& subjects) {
    // Each looked at as it is named: a large cohort's names, held together, would be hundreds
    // of megabytes.
    const auto refuse_folder_at = [](const char* what, const FolderFile& file) {
        struct stat info;
        if (::fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            throw RunError(std::string("cannot write ") + what + " " +
                           quoted_with_reason(file.path, EISDIR));
        }
    };
    for (const TableFolder& folder : folders.metrics()) {
        for (const Subject& subject : subjects) {
            refuse_folder_at("ROI table", roi_table_file(folder, subject));
            refuse_folder_at("ROI table", combined_table_file(folder, subject));
        }
        refuse_folder_at("group table", folder.file(group_average_name));
        refuse_folder_at("group table", folder.file(group_nvoxels_name));
    }
    if (long_table) refuse_folder_at("group table", folders.out().file(group_long_name));
    refuse_folder_at("tract table", folders.out().file(tracts_name));
    refuse_folder_at("provenance record", folders.out().file(provenance_name));
    refuse_folder_at("run journal", folders.out().file(journal_name));
}

void refuse_outputs_over_inputs(const std::string& out_dir,
                                const std::vector<std::string>& metric_folders, bool long_table,
                                const std::vector<Subject>& subjects,
                                const std::vector<InputFile>& shared_inputs) {
    // Only an output that exists can be an input, and a large cohort's names, held together,
    // would be hundreds of megabytes: those that are not there are left out as they are named.
    std::vector<WrittenFile> outputs;
    const auto add = [&](const char* what, std::string path) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0) outputs.push_back({what, std::move(path)});
    };
    for (const std::string& folder : metric_folders) {
        for (const Subject& subject : subjects) {
            add("ROI table", roi_table_path(folder, subject));
            add("ROI table", combined_table_path(folder, subject));
        }
        add("group table", output_path(folder, group_average_name));
        add("group table", output_path(folder, group_nvoxels_name));
    }
    if (long_table) add("group table", output_path(out_dir, group_long_name));
    add("tract table", output_path(out_dir, tracts_name));
    add("provenance record", output_path(out_dir, provenance_name));
    refuse_input_overwrite(outputs, [&] {
        std::vector<ReadFile> inputs;
        for (const InputFile& input : shared_inputs) {
            inputs.push_back({input.role, input.path, input.file});
        }
        for (const Subject& subject : subjects) {
            for (std::size_t metric = 0; metric < metric_folders.size(); ++metric) {
                const std::string& image = metric_image(subject, metric);
                if (image.empty()) continue;
                const std::string role = "subject image '" + image + "'";
                for (const std::string& file : image_files(image)) {
                    inputs.push_back({role, image, file});
                }
            }
        }
        return inputs;
    });
}

OutputFolderLock::OutputFolderLock(const TableFolder& out_dir) : lock_(out_dir.file(lock_name)) {
    // A run that made the lock file removes it when done, so the file opened may be gone from
    // the folder by the time it is locked; the lock is then on nothing, and taken anew.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file_.close();
        made_ = true;
        file_.fd = ::openat(lock_.folder, lock_.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file_.fd < 0 && errno == EEXIST) {
            made_ = false;
            file_.fd = ::openat(lock_.folder, lock_.name.c_str(),
                                O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (file_.fd < 0 && errno == ENOENT) continue;
        }
        if (file_.fd < 0) {
            throw RunError("cannot open lock file " + quoted_with_reason(lock_.path, errno));
        }
        struct stat info;
        if (::fstat(file_.fd, &info) != 0) {
            throw RunError("cannot open lock file " + quoted_with_reason(lock_.path, errno));
        }
        if (!S_ISREG(info.st_mode)) {
            throw RunError("cannot open lock file '" + lock_.path +
                           "': " + not_regular_text(info.st_mode));
        }
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(file_.fd, F_SETLK, &lock) != 0) {
            if (errno != EAGAIN && errno != EACCES) {
                throw RunError("cannot lock output folder " +
                               quoted_with_reason(out_dir.path, errno));
            }
            struct flock holder = lock;
            const bool known = ::fcntl(file_.fd, F_GETLK, &holder) == 0;
            // Its holder has let it go meanwhile.
            if (known && holder.l_type == F_UNLCK) continue;
            const std::string who =
                known && holder.l_pid > 0 ? " (process " + std::to_string(holder.l_pid) + ")" : "";
            throw RunError("cannot use output folder '" + out_dir.path + "': another run" + who +
                           " is writing there");
        }
        if (is_at(lock_, file_.fd)) return;
    }
    throw RunError("cannot lock output folder '" + out_dir.path +
                   "': its lock file keeps changing");
}

OutputFolderLock::~OutputFolderLock() {
    // Removed while still locked: a run that opened the file meanwhile finds, once it has the
    // lock, that the file is no longer in the folder, and makes a new one.
    if (made_ && file_.fd >= 0 && is_at(lock_, file_.fd)) {
        ::unlinkat(lock_.folder, lock_.name.c_str(), 0);
    }
}

void remove_stale_partial_files(const TableFolder& out_dir) {
    remove_stale_partial_tables(out_dir);
}
