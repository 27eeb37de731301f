/*
 * Checks how a thrown exception is sorted into a shortage of the machine, told by its errno value,
 * or into 0 for all else. Each case throws from a callback, and the test catches it as
 * std::exception and compares what resource_fault_of makes of it. A second test checks that such
 * numbers have words in resource_shortage and that others give nullptr, so the two functions have
 * to agree on which numbers are shortages.
 */
#include "common/run_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

struct FaultCase {
    const char* name;
    // Throws when called, so that the exception starts inside the test's own try block.
    std::function<void()> fail;
    int resource_fault;  // what resource_fault_of gives for what `fail` throws
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class ResourceFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Which failures the run takes as its own: the machine running short, never a fault of a file.
TEST_P(ResourceFaultTest, TellsTheRunsShortagesFromTheFilesFaults) {
    try {
        GetParam().fail();
        FAIL() << "nothing thrown";
    } catch (const std::exception& failure) {
        EXPECT_EQ(resource_fault_of(failure), GetParam().resource_fault);
    }
}

// Gives the cases a file call's failure. The exception type matters as well as the number: EAGAIN
// from here is a locked file and counts as 0, whereas std::system_error with the same EAGAIN, as a
// refused thread throws it, counts as a shortage.
[[noreturn]] void call_failed(int error_number) {
    throw SystemCallError("cannot open image 'a.nii'", error_number);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ResourceFaultTest,
    ::testing::Values(
        FaultCase{"NoDescriptorLeft", [] { call_failed(EMFILE); }, EMFILE},
        FaultCase{"NoDescriptorLeftInTheSystem", [] { call_failed(ENFILE); }, ENFILE},
        FaultCase{"DiskFull", [] { call_failed(ENOSPC); }, ENOSPC},
        FaultCase{"QuotaUsedUp", [] { call_failed(EDQUOT); }, EDQUOT},
        FaultCase{"FileSizeLimit", [] { call_failed(EFBIG); }, EFBIG},
        FaultCase{"DeviceFailed", [] { call_failed(EIO); }, EIO},
        FaultCase{"NoKernelMemory", [] { call_failed(ENOMEM); }, ENOMEM},
        FaultCase{"MissingFile", [] { call_failed(ENOENT); }, 0},
        FaultCase{"NoPermission", [] { call_failed(EACCES); }, 0},
        FaultCase{"AFolder", [] { call_failed(EISDIR); }, 0},
        FaultCase{"ALockedFile", [] { call_failed(EAGAIN); }, 0},
        FaultCase{"NoErrno", [] { call_failed(0); }, 0},
        FaultCase{"PlainRunError", [] { throw RunError("cannot read image 'a.nii'"); }, 0},
        FaultCase{"OutOfMemory", [] { throw std::bad_alloc(); }, ENOMEM},
        FaultCase{"ThreadRefused",
                  [] {
                      throw std::system_error(
                          std::make_error_code(std::errc::resource_unavailable_try_again));
                  },
                  EAGAIN},
        FaultCase{
            "OtherSystemError",
            [] { throw std::system_error(std::make_error_code(std::errc::invalid_argument)); }, 0},
        FaultCase{"OtherException", [] { throw std::runtime_error("x"); }, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Every shortage has its words for the run's line; a file's fault has none.
TEST(ResourceShortage, NamesEveryShortageAndNothingElse) {
    for (const int shortage : {EMFILE, ENFILE, ENOMEM, EAGAIN, EFBIG, ENOSPC, EDQUOT, EIO}) {
        // Fatal, because the next line builds a std::string from the pointer, which must not be
        // null.
        ASSERT_NE(resource_shortage(shortage), nullptr) << shortage;
        EXPECT_NE(std::string(resource_shortage(shortage)), "") << shortage;
    }
    for (const int fault : {0, ENOENT, EACCES, EISDIR, ENOTDIR, ELOOP, EEXIST, EINVAL}) {
        EXPECT_EQ(resource_shortage(fault), nullptr) << fault;
    }
}

}  // namespace
