/*
 * Names the files a cohort run writes, makes the output folder and keeps runs from damaging inputs
 * or each other's output. The path helpers build names that both the overwrite check and the
 * clean-up of partial files depend on, so a new output has to be made known to them as well.
 * OutputFolderLock holds an fcntl lock on a file in the folder from its constructor to its
 * destructor; the folder has to exist by then, since the lock file is opened inside it.
 */
#include "cohort/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cohort/run_journal.h"
#include "common/input_overwrite.h"
#include "common/run_error.h"
#include "common/table_file.h"
#include "image/image_files.h"

// Const objects at namespace scope are local to their file by default; the extern declarations in
// the header, seen first, are what let other files link to these.
const char* const group_average_name = "group_average.csv";
const char* const group_nvoxels_name = "group_nvoxels.csv";
const char* const provenance_name = "provenance.json";
const char* const group_long_name = "group_long.csv";
const char* const tracts_name = "tracts.csv";

namespace {

const char* const lock_name = ".skelvane-cohort.lock";
const std::string roi_table_suffix = "_ROIout.csv";
const std::string combined_table_suffix = "_combined.csv";

bool ends_with(const std::string& text, const std::string& tail) {
    // Strictly longer, so a bare "_ROIout.csv" with no stem before it does not match. For
    // "s01_ROIout.csv", 14 characters against a tail of 11, the comparison starts at position 3.
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Subject tables are recognised by suffix alone, since their stems vary with the subjects; the
// others must match in full.
bool is_output_name(const std::string& name) {
    return ends_with(name, roi_table_suffix) || ends_with(name, combined_table_suffix) ||
           name == group_average_name || name == group_nvoxels_name || name == provenance_name ||
           name == group_long_name || name == journal_name;
}

bool same_file(const struct stat& a, const struct stat& b) {
    // An inode number is unique only within its device, so both have to agree.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name leads to the file open as `fd`.
bool is_at(const std::string& path, int fd) {
    struct stat opened;
    struct stat named;
    // lstat does not follow a symbolic link at the path, so a link to the open file does not count
    // as the file itself.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           same_file(opened, named);
}

}  // namespace

std::string output_path(const std::string& out_dir, const std::string& name) {
    // The empty test comes first because back() on an empty string is undefined. Both "out" and
    // "out/" give "out/tracts.csv".
    if (!out_dir.empty() && out_dir.back() == '/') return out_dir + name;
    return out_dir + "/" + name;
}

std::string roi_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject_file_stem(subject) + roi_table_suffix);
}

std::string combined_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject_file_stem(subject) + combined_table_suffix);
}

void create_output_folder(const std::string& out_dir) {
    std::error_code error;
    std::filesystem::create_directories(out_dir, error);
    if (error) {
        throw RunError("cannot create output folder '" + out_dir + "': " + error.message());
    }
    // Asked separately so that a path which exists as something other than a folder gets its own
    // message; a link to a folder passes.
    if (!std::filesystem::is_directory(out_dir, error)) {
        throw RunError("cannot use output folder '" + out_dir + "': it is not a folder");
    }
}

void refuse_outputs_over_inputs(const std::string& out_dir,
                                const std::vector<std::string>& metric_folders, bool long_table,
                                const std::vector<Subject>& subjects,
                                const std::vector<InputFile>& shared_inputs) {
    // Two metric folders and three subjects give 2 * (3 * 2 + 2) = 16 tables, then the tract table
    // and the provenance record, and one more with `long_table`.
    std::vector<WrittenFile> outputs;
    for (const std::string& folder : metric_folders) {
        for (const Subject& subject : subjects) {
            outputs.push_back({"ROI table", roi_table_path(folder, subject)});
            outputs.push_back({"ROI table", combined_table_path(folder, subject)});
        }
        outputs.push_back({"group table", output_path(folder, group_average_name)});
        outputs.push_back({"group table", output_path(folder, group_nvoxels_name)});
    }
    if (long_table) outputs.push_back({"group table", output_path(out_dir, group_long_name)});
    outputs.push_back({"tract table", output_path(out_dir, tracts_name)});
    outputs.push_back({"provenance record", output_path(out_dir, provenance_name)});
    refuse_input_overwrite(outputs, [&] {
        std::vector<ReadFile> inputs;
        for (const InputFile& input : shared_inputs) {
            inputs.push_back({input.role, input.path, input.file});
        }
        for (const Subject& subject : subjects) {
            // The position of a folder in `metric_folders` is also the metric's index in the
            // subject, so the two must keep the same order.
            for (std::size_t metric = 0; metric < metric_folders.size(); ++metric) {
                const std::string& image = metric_image(subject, metric);
                // An empty path means the subject has no image for this metric, so there is
                // nothing to protect.
                if (image.empty()) continue;
                const std::string role = "subject image '" + image + "'";
                // One image may be stored in several files, and overwriting any one of them would
                // spoil it.
                for (const std::string& file : image_files(image)) {
                    inputs.push_back({role, image, file});
                }
            }
        }
        return inputs;
    });
}

OutputFolderLock::OutputFolderLock(const std::string& out_dir)
    : path_(output_path(out_dir, lock_name)) {
    // A run that made the lock file removes it when done, so the file opened may be gone from
    // the folder by the time it is locked; the lock is then on nothing, and taken anew.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Lets go of the descriptor left by an earlier attempt before opening anew.
        file_.close();
        made_ = true;
        // O_EXCL makes the open succeed only if this call creates the file, which is how `made_`
        // learns who has to remove it.
        file_.fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file_.fd < 0 && errno == EEXIST) {
            made_ = false;
            file_.fd =
                ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            // The file was there for the first open and gone for the second: its maker has just
            // finished, so start again.
            if (file_.fd < 0 && errno == ENOENT) continue;
        }
        if (file_.fd < 0) {
            throw RunError("cannot open lock file " + quoted_with_reason(path_, errno));
        }
        struct stat info;
        if (::fstat(file_.fd, &info) != 0) {
            throw RunError("cannot open lock file " + quoted_with_reason(path_, errno));
        }
        // A folder entry of this name could be a pipe or a device, which is refused before any
        // lock is tried.
        if (!S_ISREG(info.st_mode)) {
            throw RunError("cannot open lock file '" + path_ +
                           "': " + not_regular_text(info.st_mode));
        }
        // Zero start and length cover the whole file. Such a lock belongs to the process, and
        // closing any descriptor of the file drops it, so nothing else in the process may open and
        // close the lock file meanwhile.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(file_.fd, F_SETLK, &lock) != 0) {
            // POSIX allows either code for a lock held by another process; any other is a real
            // failure.
            if (errno != EAGAIN && errno != EACCES) {
                throw RunError("cannot lock output folder " + quoted_with_reason(out_dir, errno));
            }
            // F_GETLK overwrites its argument with the lock that stands in the way, or sets the
            // type to F_UNLCK when there is none.
            struct flock holder = lock;
            const bool known = ::fcntl(file_.fd, F_GETLK, &holder) == 0;
            // Its holder has let it go meanwhile.
            if (known && holder.l_type == F_UNLCK) continue;
            const std::string who =
                known && holder.l_pid > 0 ? " (process " + std::to_string(holder.l_pid) + ")" : "";
            throw RunError("cannot use output folder '" + out_dir + "': another run" + who +
                           " is writing there");
        }
        // Checked only once the lock is held: a lock on a file already unlinked would keep nobody
        // out, as the next run would create and lock a new one.
        if (is_at(path_, file_.fd)) return;
    }
    throw RunError("cannot lock output folder '" + out_dir + "': its lock file keeps changing");
}

OutputFolderLock::~OutputFolderLock() {
    // Removed while still locked: a run that opened the file meanwhile finds, once it has the
    // lock, that the file is no longer in the folder, and makes a new one.
    if (made_ && file_.fd >= 0 && is_at(path_, file_.fd)) ::unlink(path_.c_str());
}

void remove_stale_partial_files(const std::string& out_dir) {
    remove_stale_partial_tables(out_dir, is_output_name);
}
