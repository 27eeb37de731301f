#pragma once

#include <string>

// `text` as a JSON string (RFC 8259), quotes included. The double quote and the backslash are
// escaped with a backslash and every control character below 0x20 as \u00XX; all other bytes
// of valid UTF-8 (RFC 3629) pass through as they are. JSON text must be UTF-8, but a file name
// is any bytes: each byte of an invalid sequence becomes U+FFFD, the replacement character,
// so the file stays readable by every JSON parser and the altered name shows as altered.
// Escaping such a byte as \u00XX instead would silently name another file (U+00XX is a
// different character from the byte 0xXX).
std::string json_string(const std::string& text);
