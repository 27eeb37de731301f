#pragma once

#include <string>

// A subject's ID: the file name of its image without the folder and without the image
// extension (image_extension: .nii.gz, .nii, .hdr.gz, .hdr, .img.gz, .img or .nia, all in lower
// or all in upper case), so "data/s01_FA.nii.gz" is "s01_FA". A name without one of these
// extensions is kept whole.
std::string subject_id(const std::string& image_path);
