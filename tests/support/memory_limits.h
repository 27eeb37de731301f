#pragma once

// Whether this build runs under AddressSanitizer, which the programs and the tests share. An
// address-space limit stops such a process before main (the sanitizer maps terabytes of
// shadow memory up front), and its operator new ends the process on a failed allocation
// instead of throwing std::bad_alloc: allocator_may_return_null=1 and max_allocation_size_mb
// make malloc return null, but new still reports "allocator is out of memory" and aborts. So
// no test of running out of memory can run under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_address_sanitizer = true;
#else
constexpr bool built_with_address_sanitizer = false;
#endif
#else
constexpr bool built_with_address_sanitizer = false;
#endif

constexpr const char* address_sanitizer_skip_reason =
    "AddressSanitizer ignores an address-space limit and aborts instead of throwing "
    "std::bad_alloc, so running out of memory cannot be tested under it";

constexpr unsigned long long mebibytes = 1ull << 20;
