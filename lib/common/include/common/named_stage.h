#pragma once

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "common/run_error.h"

// "not enough memory to <doing>": the one line of a run that ran out of memory while doing
// what `doing` says, e.g. "read image 'skeleton.nii.gz'".
inline std::string not_enough_memory_to(const std::string& doing) {
    return "not enough memory to " + doing;
}

// Runs `stage`, one step of a run, and returns what it returns. std::bad_alloc cannot say what
// ran out of memory, so an allocation that fails in the stage ends it with RunError
// not_enough_memory_to(doing) instead.
template <typename Stage>
auto named_stage(const std::string& doing, Stage&& stage)
    -> decltype(std::forward<Stage>(stage)()) {
    try {
        return std::forward<Stage>(stage)();
    } catch (const std::bad_alloc&) {
        throw SystemCallError(not_enough_memory_to(doing), ENOMEM);
    }
}
