#pragma once

#include <string>
#include <vector>

#include "digest/file_digest.h"

// One file that a run read, as its provenance lists it.
struct InputFile {
    std::string role;  // "look-up table", "skeleton", "atlas", "subject list", "subject image"
    std::string path;  // as the command line or the subject list gives it
    std::string file;  // the file read for it: `path` itself, or one file of an image
    FileDigest digest;
};

// Every file read for the image named `path` (image_files), each hashed in turn.
std::vector<InputFile> hashed_image_inputs(const std::string& role, const std::string& path);

// The paths of what every subject of a run is measured against: the subject list is empty when
// the subjects come from the command line alone.
struct SharedInputPaths {
    std::string lut;
    std::string skeleton;
    std::string atlas;
    std::string subject_list;
};

// The look-up table, the skeleton's and the atlas's files, and the subject list when there is
// one, in that order. The look-up table and the subject list, which may have come from pipes
// that cannot be read again, are hashed as `lut_bytes` and `list_bytes`, the bytes that were
// read from them and used; the images are read again.
std::vector<InputFile> hashed_shared_inputs(const SharedInputPaths& paths,
                                            const std::string& lut_bytes,
                                            const std::string& list_bytes);
