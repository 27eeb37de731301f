#include "records/utc_time.h"

#include <ctime>

std::string utc_time_text(std::chrono::system_clock::time_point when) {
    // Truncated, not rounded: a run never appears to have finished before its last second.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return std::string(text, length);
}
