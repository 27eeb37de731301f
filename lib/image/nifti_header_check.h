#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The size of a NIfTI-1 or ANALYZE 7.5 header, and where its fields lie.
constexpr std::size_t nifti_header_size = 348;

// Why the first bytes of an image's header file (`size` of them, at most nifti_header_size
// are looked at) do not describe an image that can be read, or nothing when they do. nifticlib
// is lenient where it matters here: it loads a header whose size field is wrong, turns extents
// of 0 or below into 1, moves an offset that points into the header and trusts bitpix, so the
// fields are checked from the bytes as they are, in the byte order that the size field shows.
std::optional<std::string> nifti_header_fault(const unsigned char* bytes, std::size_t size);
