#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "header_bytes.h"
#include "image_layout.h"
#include "voxel_bytes.h"

// A file that could not be written, and why.
struct ImageWriteError : std::runtime_error {
    ImageWriteError(const std::string& file, const std::string& why)
        : std::runtime_error("cannot write '" + file + "': " + why), path(file), reason(why) {}
    std::string path;
    std::string reason;
};

// Writes the image `layout` under `base` (a path without extension) and returns the name a user
// would give for it (the .nii, .nii.gz, .hdr or .hdr.gz). Images in this machine's byte order go
// through nifticlib's own writer; nifticlib writes no other order, so those are assembled from
// nifti_header_bytes and voxel_bytes. Throws std::invalid_argument when `layout` does not
// describe an image and ImageWriteError when a file cannot be written.
std::string write_image(const std::string& base, const ImageLayout& layout);

// Writes an image already turned into bytes under `base` (a path without extension) and returns
// the name a user would give for it: `header` and `voxels` joined in one file for .nii and
// .nii.gz, in the header and data files of a pair otherwise, gzip-compressed for the gzip forms.
// Damaged images are written this way, so nothing checks that the bytes make an image. Throws
// ImageWriteError when a file cannot be written.
std::string write_image_bytes(const std::string& base, ImageForm form,
                              const std::vector<unsigned char>& header,
                              const std::vector<unsigned char>& voxels);

// Writes `bytes` as the file `path` through znzlib, gzip-compressed when `gzip`; throws
// ImageWriteError on failure.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes, bool gzip);
