/*
 * Joins a quoted path and the system's text for an errno.
 */
#include "common/run_error.h"

#include <cstring>

std::string quoted_with_reason(const std::string& path, int error_number) {
    return "'" + path + "': " + std::strerror(error_number);
}
