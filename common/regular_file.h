#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// What a file of this type is called in messages: "a directory", "a FIFO", ...
std::string file_type_name(mode_t mode);

// Why the file at `path` is no regular file that can be read through, or nothing when it is
// one or does not exist (the opener then reports that in its own words). Opening a FIFO for
// reading waits for a writer that may never come, so inputs are looked at before they are
// opened. Follows symbolic links.
std::optional<std::string> not_regular_reason(const std::string& path);
