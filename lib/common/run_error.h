#pragma once

#include <stdexcept>
#include <string>

// A failure that ends the run: its text is the one line the entry function prints on standard
// error before it returns status 1.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "'path': reason" for the current errno, the tail of every file error message.
std::string quoted_with_reason(const std::string& path, int error_number);
