#pragma once

#include <string>

// Binds a Unix socket at `path`, which then stays as a socket file; false when this machine
// cannot (a path too long for a socket address, say).
bool make_socket(const std::string& path);
