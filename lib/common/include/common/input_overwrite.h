#pragma once

#include <functional>
#include <string>
#include <vector>

// A file that a run reads.
struct ReadFile {
    std::string role;  // what messages call it: "look-up table", "subject image 'a.nii'", ...
    std::string name;  // the name it was given by
    std::string file;  // the file read for it: `name` itself, or one file of an image
};

// A file that a run writes, and what messages call it ("ROI table").
struct WrittenFile {
    std::string what;
    std::string path;
};

// Throws RunError "cannot write <what> 'path': it is the run's <role>" (or "it is 'file', a
// file of the run's <role>" for a file other than the one named) when one of `outputs` exists
// and is the same file as one of the files `read_files` gives: the same device and inode, so
// that another spelling of the name, a symbolic link or a hard link counts too. The first such
// file that `read_files` gives is named. `read_files` is asked only when some output exists,
// as an output that does not exist yet can be no input.
void refuse_input_overwrite(const std::vector<WrittenFile>& outputs,
                            const std::function<std::vector<ReadFile>()>& read_files);
