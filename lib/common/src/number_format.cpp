#include "common/number_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint64_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};

// mantissa / 2^shift in units of 10^(exponent - 5), rounded to nearest and to even on a tie, as
// printf rounds the exact binary value: its six significant digits when `exponent` is its
// decimal exponent. Exact in 64-bit integers for -4 <= exponent <= 5 and shifts below 64.
std::uint64_t six_digits(std::uint64_t mantissa, int shift, int exponent) {
    const std::uint64_t scaled = mantissa * powers_of_ten[5 - exponent];
    std::uint64_t digits = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    return digits;
}

// Whether mantissa / 2^shift >= 10^exponent, exactly, for -5 <= exponent <= 6.
bool at_least_power_of_ten(std::uint64_t mantissa, int shift, int exponent) {
    if (exponent >= 0) return mantissa >= powers_of_ten[exponent] << shift;
    return mantissa * powers_of_ten[-exponent] >= std::uint64_t{1} << shift;
}

// printf's "%g" of `value` into `text` when |value| rounds to six digits within [1e-4, 1e6),
// where %g writes it without an exponent, which is nearly every number of the tables; its
// length, or 0 when printf itself must write it.
std::size_t fixed_notation(float value, char* text) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    // |value| in [2^-14, 2^20): below 1e-4 and from 1e6 on, printf decides.
    if (biased < 127 - 14 || biased >= 127 + 20) return 0;
    const std::uint64_t mantissa = (bits & 0x7fffffu) | 0x800000u;
    const int shift = 150 - biased;  // |value| = mantissa / 2^shift, 4 <= shift <= 37
    // The decimal exponent of |value| itself, exactly; then that of its six digits, which a
    // rounding up may carry one higher.
    // log10(2) is about 1233 / 4096: the estimate is at most one too low.
    int exponent = ((biased - 127) * 1233) >> 12;
    exponent = exponent < -5 ? -5 : (exponent > 6 ? 6 : exponent);
    while (exponent > -5 && !at_least_power_of_ten(mantissa, shift, exponent)) --exponent;
    while (exponent < 6 && at_least_power_of_ten(mantissa, shift, exponent + 1)) ++exponent;
    if (exponent < -4 || exponent > 5) return 0;
    std::uint64_t digits = six_digits(mantissa, shift, exponent);
    if (digits == powers_of_ten[6]) {
        if (++exponent > 5) return 0;
        digits = powers_of_ten[5];
    }
    char six[6];
    for (int k = 5; k >= 0; --k, digits /= 10) six[k] = static_cast<char>('0' + digits % 10);
    std::size_t length = 0;
    if ((bits >> 31) != 0) text[length++] = '-';
    const int whole = exponent >= 0 ? exponent + 1 : 0;  // digits before the point
    int last = 5;                                        // the last digit written
    while (last >= whole && six[last] == '0') --last;
    if (whole == 0) {
        text[length++] = '0';
        text[length++] = '.';
        for (int k = exponent; k < -1; ++k) text[length++] = '0';
    }
    for (int k = 0; k <= last; ++k) {
        if (k == whole && whole > 0) text[length++] = '.';
        text[length++] = six[k];
    }
    return length;
}

}  // namespace

std::string format_number(float value) {
    // A stream's default float output is printf's %g with precision 6 in the C locale; glibc
    // writes the sign of a NaN, which the tables keep ("-nan" for 0/0 on x86-64). A table of a
    // cohort holds hundreds of thousands of numbers, so those %g writes without an exponent
    // are worked out here, exactly as printf works them out.
    char text[32];
    if (const std::size_t length = fixed_notation(value, text)) return std::string(text, length);
    const int length = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::string(text, static_cast<std::string::size_type>(length));
}
