/*
 * Turns the bytes of a subject list into image paths with their line numbers, trimming each line
 * and passing over empty ones and comments.
 */
#include "subjects/subject_list.h"

#include "common/text_file.h"

namespace {

const char* const what = "subject list";

std::string trimmed(const std::string& line) {
    const char* const blanks = " \t\r";
    const std::string::size_type start = line.find_first_not_of(blanks);
    if (start == std::string::npos) return "";
    return line.substr(start, line.find_last_not_of(blanks) - start + 1);
}

}  // namespace

std::vector<ListedImage> parse_listed_images(const std::string& path, const std::string& bytes) {
    std::vector<ListedImage> images;
    std::size_t number = 0;
    for (const std::string& line : text_lines(table_text(bytes, path, what))) {
        // Counted before any line is skipped, so a path below one comment and one empty line gets
        // number 3.
        ++number;
        std::string entry = trimmed(line);
        if (entry.empty() || entry[0] == '#') continue;
        images.push_back({std::move(entry), number});
    }
    return images;
}
