/*
 * Builds the image layer's exceptions and turns a caught one into a message that names the image
 * where its own text does not.
 */
#include "image/image_errors.h"

#include <utility>

namespace {

std::string not_found_text(const std::string& name, const std::string& missing_file) {
    // A missing file other than the one asked for is reported as the image's data.
    const std::string what = missing_file == name ? "image" : "image data";
    return "cannot open " + what + " '" + missing_file + "': No such file or directory";
}

}  // namespace

ImageNotOpened::ImageNotOpened(const std::string& text, std::vector<std::string> reader_lines)
    : RunError(text), reader_lines(std::move(reader_lines)) {}

ImageNotFound::ImageNotFound(const std::string& name, const std::string& missing_file,
                             std::vector<std::string> reader_lines)
    : ImageNotOpened(not_found_text(name, missing_file), std::move(reader_lines)),
      name(name),
      missing_file(missing_file) {}

WrongImageFormat::WrongImageFormat(const std::string& path)
    : RunError("Wrong image format."), path(path) {}

std::string failure_naming_the_image(const std::exception& failure) {
    // This type's what() is only "Wrong image format.", so the path is added here; other failures
    // pass unchanged.
    if (const auto* wrong = dynamic_cast<const WrongImageFormat*>(&failure)) {
        return "cannot read image '" + wrong->path + "': " + wrong->what();
    }
    return failure.what();
}
