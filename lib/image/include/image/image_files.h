#pragma once

#include <string>
#include <vector>

// The files that the loader reads for the image named `path`, found as it finds them
// (fsl_image_files): the single file, or the header and then the data file of a pair (for a
// name given without extension or by its data file too). When a file opened in the search is
// no regular file, that file alone, unread; when no header file is found, or it holds no header
// nifticlib knows, only the file found first: the data file is never reached then.
std::vector<std::string> image_files(const std::string& path);
