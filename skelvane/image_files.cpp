#include "image_files.h"

#include <nifti1_io.h>

#include "fsl_io.h"

std::vector<std::string> image_files(const std::string& path) {
    if (const auto refused = non_regular_image_file(path)) return {refused->path};
    const NiftiText header(nifti_findhdrname(path.c_str()));
    if (!header) return {path};
    const std::string header_path = header.get();
    const int type = is_nifti_file(header.get());
    if (type < 0) return {header_path};
    // nifticlib names the data file after the header, compressed as the header is, and opens
    // that name alone; nifti_findimgname searches and could name a file it never reads.
    const NiftiText data(nifti_makeimgname(header.get(), type, 0, nifti_is_gzfile(header.get())));
    if (!data || header_path == data.get()) return {header_path};
    return {header_path, data.get()};
}
