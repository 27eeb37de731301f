#include "subject_table_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "run_error.h"
#include "tokenize.h"

namespace {

[[noreturn]] void fail(const char* action, const std::string& path, int error_number) {
    throw RunError(std::string("cannot ") + action + " ROI table " +
                   quoted_with_reason(path, error_number));
}

// An explicit open and read, so that the reason of a failure is the errno of the call that
// failed: a folder opens and only its read fails.
std::string read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::string::size_type>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int read_error = errno;
            ::close(fd);
            fail("read", path, read_error);
        }
    }
    ::close(fd);
    return content;
}

void store_row(const std::string& line, LabelValues& averages, LabelValues& voxel_counts) {
    Fields fields;
    const int count = tokenize(line, fields, ",");
    if (count < 3) {
        throw RunError("Wrong table format. Only found " + std::to_string(count) + " columns!");
    }
    averages[fields[0]] = static_cast<float>(std::atof(fields[1].c_str()));
    voxel_counts[fields[0]] = static_cast<float>(std::atof(fields[2].c_str()));
}

}  // namespace

void map_individual_file(const std::string& path, LabelValues& averages,
                         LabelValues& voxel_counts) {
    std::cout << "Reading subject ROI file " << path << std::endl;
    const std::string content = read_whole_file(path);

    int lines_handled = 0;
    std::string::size_type start = 0;
    while (start < content.size()) {
        const std::string::size_type end = content.find('\n', start);
        const std::string line =
            content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? content.size() : end + 1;
        if (lines_handled > 0) store_row(line, averages, voxel_counts);
        ++lines_handled;
    }
    std::cerr << "Read a total of " << lines_handled << " labels" << std::endl;
}
