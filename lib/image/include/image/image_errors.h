#pragma once

#include <exception>
#include <string>
#include <vector>

#include "common/run_error.h"

// An image that nifticlib's reader gave up on with lines of its own on standard error. The text
// is plain; `reader_lines` are those lines, which skelvane_exe, whose users know them, prints
// in place of it. The library itself prints nothing.
struct ImageNotOpened : RunError {
    ImageNotOpened(const std::string& text, std::vector<std::string> reader_lines);
    std::vector<std::string> reader_lines;
};

// A file of the image is not there: no header file is found for its name, or a pair's data
// file is missing. "cannot open image 'x': No such file or directory" for the header, "cannot
// open image data 'x.img': No such file or directory" for the data file.
struct ImageNotFound : ImageNotOpened {
    ImageNotFound(const std::string& name, const std::string& missing_file,
                  std::vector<std::string> reader_lines);
    std::string name;          // the image's name as given
    std::string missing_file;  // `name` itself, or the pair's data file
};

// An image whose data type the loader cannot decode. Its text is the one skelvane_exe has
// always printed, which names no image.
struct WrongImageFormat : RunError {
    explicit WrongImageFormat(const std::string& path);
    std::string path;
};

// The one line of a failure, naming the image where the failure's own text does not:
// "cannot read image 'x.nii': Wrong image format.".
std::string failure_naming_the_image(const std::exception& failure);
