#pragma once

#include <string>

// What the image library tells of the images it opens, for the program to show where it shows
// such things: the library never writes to a stream of its own.
class ImageReport {
  public:
    virtual ~ImageReport() = default;

    // A warning about an image being opened, the one line the library words it in, without a
    // line feed: several image files sharing its base name, or nifticlib's notes on the name.
    virtual void image_warning(const std::string& line) = 0;
};
