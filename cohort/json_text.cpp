/*
 * Quotes text for JSON byte by byte: ASCII is copied or escaped, valid longer sequences are copied
 * whole, and each byte that fits neither is replaced, so the result is valid UTF-8 for any input.
 */
#include "json_text.h"

#include <cstddef>

namespace {

const char* const replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when none does there.
// Overlong forms, UTF-16 surrogates and code points above U+10FFFF are invalid.
std::size_t sequence_length(const std::string& text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // Only the second byte's range depends on the lead: after 0xE0 it starts at 0xA0 to bar
    // overlong forms, after 0xED it stops at 0x9F to bar surrogates.
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    // Catches a sequence cut off by the end of the text before its bytes are read.
    if (text.size() - at < length) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < second_low || second > second_high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!is_continuation(static_cast<unsigned char>(text[at + k]))) return 0;
    }
    return length;
}

}  // namespace

std::string json_string(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
            ++at;
        } else if (byte < 0x20) {
            quoted += "\\u00";
            quoted += digits[byte >> 4];
            quoted += digits[byte & 0xF];
            ++at;
        } else if (byte < 0x80) {
            quoted += static_cast<char>(byte);
            ++at;
        } else if (const std::size_t length = sequence_length(text, at)) {
            quoted.append(text, at, length);
            at += length;
        } else {
            // Moves on by one byte only, so in 0xE2 0x41 the "A" after the broken lead is kept.
            quoted += replacement_character;
            ++at;
        }
    }
    quoted += '"';
    return quoted;
}
