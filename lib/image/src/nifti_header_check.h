#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The size of a NIfTI-1 or ANALYZE 7.5 header, and where its fields lie.
constexpr std::size_t nifti_header_size = 348;

// The header and the extension flag that follows it in a single file; no voxel lies there.
constexpr std::size_t nifti_single_file_header_size = 352;

// Whether the header's file holds the voxel data too (.nii, .nii.gz) or is the header of a
// pair, whose voxel data lie in a file of their own, where an offset of 0 is normal.
enum class HeaderFile { single_file, pair_header };

// Why the first bytes of an image's header file (`size` of them, at most nifti_header_size
// are looked at) do not describe an image that can be read, or nothing when they do. nifticlib
// is lenient where it matters here: it loads a header whose size field is wrong, turns extents
// of 0 or below into 1 and takes the voxel data of a single file from wherever its offset
// points, the header's own bytes included, so the fields are checked from the bytes as they
// are, in the byte order that the size field shows. What nifticlib reads soundly is let
// through as it reads it: the voxel width comes from the data type alone, whatever bitpix
// says, and an extent of 0 past the third (no volume count recorded) counts as 1.
std::optional<std::string> nifti_header_fault(const unsigned char* bytes, std::size_t size,
                                              HeaderFile file);
