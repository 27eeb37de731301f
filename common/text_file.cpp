#include "text_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "run_error.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string read_text_file(const std::string& path, const std::string& what) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw RunError("cannot open " + what + " " + quoted_with_reason(path, errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    // A folder opens for reading on Linux; its first read fails with EISDIR.
    if (std::ferror(file.get())) {
        throw RunError("cannot read " + what + " " + quoted_with_reason(path, errno));
    }
    return content;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
