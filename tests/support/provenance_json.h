#pragma once

#include <nlohmann/json.hpp>

// `record`, a provenance record read back with nlohmann/json, without the times at which its
// run started and finished, which no two runs share.
inline nlohmann::ordered_json without_times(nlohmann::ordered_json record) {
    record.erase("started");
    record.erase("finished");
    return record;
}
