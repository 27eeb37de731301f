#pragma once

#include <stdexcept>
#include <string>

// A failure that ends the run: its text is the one line the entry function prints on standard
// error before it returns status 1.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The errno of a SystemCallError, in a base of its own: a class without virtual members, whose
// initialisation UBSan's vptr check leaves alone, since that check needs a descriptor (a pipe)
// and the error is often made when none is left.
struct ErrorNumber {
    int error_number;
};

// A RunError that a failed system call gave, with its errno, so that a caller can tell the
// machine's resources running short from a fault of the file that the text names.
struct SystemCallError : RunError, ErrorNumber {
    SystemCallError(const std::string& text, int number) : RunError(text), ErrorNumber{number} {}
};

// What ran short, as a clause ("the disk is full"), when a call failed with `error_number`:
// EMFILE, ENFILE, ENOMEM, EAGAIN (of a thread that could not be started), EFBIG, ENOSPC, EDQUOT
// or EIO; null for any other errno, a fault of the file itself.
const char* resource_shortage(int error_number);

// The errno of a resource shortage that ended in `failure` (a SystemCallError of such an errno
// but EAGAIN, std::bad_alloc, a thread that could not be started), or 0 when `failure` is
// another fault.
int resource_fault_of(const std::exception& failure);

// "'path': reason" for the current errno, the tail of every file error message.
std::string quoted_with_reason(const std::string& path, int error_number);
