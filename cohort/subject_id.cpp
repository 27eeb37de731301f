/*
 * Turns an image path into a subject's id: the last path component, less one known image
 * extension.
 */
#include "subject_id.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string subject_id(const std::string& image_path) {
    const std::string::size_type slash = image_path.rfind('/');
    std::string name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
    // The compressed forms come first: ".nii" alone would leave "s01.nii" of "s01.nii.gz".
    for (const char* extension : {".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img",
                                  ".NII.GZ", ".HDR.GZ", ".IMG.GZ", ".NII", ".HDR", ".IMG"}) {
        const std::string tail = extension;
        // Case must match exactly, so "s01.Nii" stays whole; a file named just ".nii" gives an
        // empty id.
        if (ends_with(name, tail)) {
            name.resize(name.size() - tail.size());
            // Without the stop, "a.nii.nii.gz" would lose ".nii" too.
            break;
        }
    }
    return name;
}
