#pragma once

#include <string>
#include <vector>

// An image path of a subject list and the number of its line, from 1.
struct ListedImage {
    std::string path;
    std::size_t line;
};

// The image paths of a subject list, held in `bytes` as they were read from `path`, in file
// order, each with its line for messages about it: one path per line. Blanks and tabs around a path
// are dropped (and so the carriage return of a CR-LF file); empty lines and lines whose first other
// character is '#' are skipped. A '#' later in a line is part of the path, since file names may
// hold one. The list is taken as table_text takes a table, so a leading byte-order mark is dropped,
// and a NUL byte (paths from find -print0), a carriage return inside a line or an overlong line is
// refused with RunError.
std::vector<ListedImage> parse_listed_images(const std::string& path, const std::string& bytes);
