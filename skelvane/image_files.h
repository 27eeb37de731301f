#pragma once

#include <string>
#include <vector>

// The files that nifticlib reads for the image named `path`, found as it finds them: the
// single file, or the header and then the data file of a pair (for a name given without
// extension or by its data file too). When a file nifticlib may open is no regular file,
// that file alone, unopened (non_regular_image_file); when no header file is found, or it holds
// no header nifticlib knows, only the file opened first: the data file is never reached then.
std::vector<std::string> image_files(const std::string& path);
