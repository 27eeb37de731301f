/*
 * Sorts errno values and exceptions into resource shortages and other faults, with one switch as
 * the list of shortages that a failed system call is checked against.
 */
#include "common/run_error.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

const char* resource_shortage(int error_number) {
    switch (error_number) {
        case EMFILE:
            return "the run has no file descriptor left";
        case ENFILE:
            return "the system has no file descriptor left";
        case ENOMEM:
            return "the run has no memory left";
        case EAGAIN:
            return "the run can start no further thread";
        case EFBIG:
            return "a file reached the run's file size limit";
        case ENOSPC:
            return "the disk is full";
        case EDQUOT:
            return "the disk quota is used up";
        case EIO:
            return "a device failed to read or write";
        default:
            return nullptr;
    }
}

int resource_fault_of(const std::exception& failure) {
    // This casts sideways from std::exception to an unrelated base, which works because the object
    // thrown has both.
    if (const auto* call = dynamic_cast<const ErrorNumber*>(&failure)) {
        // EAGAIN from a file is the file's (a lock, say); only a thread refused is the run's.
        const int number = call->error_number;
        // ENOSPC comes back as itself, while ENOENT, which has no clause, gives 0.
        return number != EAGAIN && resource_shortage(number) ? number : 0;
    }
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return ENOMEM;
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        // std::thread reports a refused start with this code, so here EAGAIN does count.
        if (system->code() == std::errc::resource_unavailable_try_again) return EAGAIN;
    }
    return 0;
}

// The reason comes from the number passed in, so later changes to errno do not alter it.
std::string quoted_with_reason(const std::string& path, int error_number) {
    return "'" + path + "': " + std::strerror(error_number);
}
