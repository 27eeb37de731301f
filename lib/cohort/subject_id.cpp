/*
 * Cuts the path after its last slash, then drops the image extension from what remains.
 */
#include "cohort/subject_id.h"

#include "image/image_name.h"

std::string subject_id(const std::string& image_path) {
    const std::string::size_type slash = image_path.rfind('/');
    return without_image_extension(slash == std::string::npos ? image_path
                                                              : image_path.substr(slash + 1));
}
