#pragma once

#include <string>

// What coreutils' sha256sum says of the file at `path`: its 64 hex digits, worked out apart
// from the project's own hashing. Throws std::runtime_error when sha256sum fails.
std::string sha256sum_of(const std::string& path);
