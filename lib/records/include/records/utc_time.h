#pragma once

#include <chrono>
#include <string>

// `when` in UTC as ISO 8601 to the second, "2026-12-22T02:10:05Z" (the fraction is dropped).
std::string utc_time_text(std::chrono::system_clock::time_point when);
