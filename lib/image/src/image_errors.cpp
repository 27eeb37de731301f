/*
 * Builds the texts and fields of the image errors, and turns a failure into one message that names
 * the image where its own text does not.
 */
#include "image/image_errors.h"

#include <utility>

namespace {

std::string not_found_text(const std::string& name, const std::string& missing_file) {
    // With name "a.hdr", a missing "a.hdr" reads as "image", a missing "a.img" as "image data".
    const std::string what = missing_file == name ? "image" : "image data";
    return "cannot open " + what + " '" + missing_file + "': No such file or directory";
}

}  // namespace

ImageNotOpened::ImageNotOpened(const std::string& text, std::vector<std::string> lines)
    : RunError(text), reader_lines(std::move(lines)) {}

ImageNotFound::ImageNotFound(const std::string& image_name, const std::string& missing,
                             std::vector<std::string> lines)
    : ImageNotOpened(not_found_text(image_name, missing), std::move(lines)),
      name(image_name),
      missing_file(missing) {}

WrongImageFormat::WrongImageFormat(const std::string& image_path)
    : RunError("Wrong image format."), path(image_path) {}

std::string failure_naming_the_image(const std::exception& failure) {
    // The text of this type holds no path, so it is added here; other failures keep theirs
    // unchanged.
    if (const auto* wrong = dynamic_cast<const WrongImageFormat*>(&failure)) {
        return "cannot read image '" + wrong->path + "': " + wrong->what();
    }
    return failure.what();
}
