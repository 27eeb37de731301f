#pragma once

#include <string>
#include <utility>

#include "common/run_error.h"

// What the RunError thrown by `action` says, or "no error" when it throws none; other
// exceptions pass through. A string lets a failing call be compared with its whole message.
template <typename Action>
std::string run_error_text(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const RunError& error) {
        return error.what();
    }
    return "no error";
}
