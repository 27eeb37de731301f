/*
 * Passes the path to fsl_image_files and returns its list unchanged.
 */
#include "image/image_files.h"

#include "fsl_io.h"

std::vector<std::string> image_files(const std::string& path) { return fsl_image_files(path); }
