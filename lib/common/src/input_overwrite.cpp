/*
 * Throws when an output path already leads to one of the run's inputs, matching files by device
 * and inode, so that a hard link, a symbolic link or another spelling of the path is still
 * recognised.
 */
#include "common/input_overwrite.h"

#include <sys/stat.h>

#include <map>
#include <utility>

#include "common/run_error.h"

void refuse_input_overwrite(const std::vector<WrittenFile>& outputs,
                            const std::function<std::vector<ReadFile>()>& read_files) {
    std::map<std::pair<dev_t, ino_t>, const WrittenFile*> existing;
    for (const WrittenFile& output : outputs) {
        struct stat info;
        if (::stat(output.path.c_str(), &info) == 0) {
            existing.emplace(std::make_pair(info.st_dev, info.st_ino), &output);
        }
    }
    // With no output in place yet there is nothing to overwrite, so the list of inputs is not even
    // built.
    if (existing.empty()) return;
    for (const ReadFile& input : read_files()) {
        struct stat info;
        if (::stat(input.file.c_str(), &info) != 0) continue;
        const auto found = existing.find(std::make_pair(info.st_dev, info.st_ino));
        if (found == existing.end()) continue;
        const std::string which =
            input.file == input.name ? "" : "'" + input.file + "', a file of ";
        throw RunError("cannot write " + found->second->what + " '" + found->second->path +
                       "': it is " + which + "the run's " + input.role);
    }
}
