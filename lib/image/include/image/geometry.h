#pragma once

#include <array>
#include <optional>
#include <string>

#include "image/image_header.h"

// Where an image's voxels lie in space: the first three rows of its voxel-to-world affine, in mm.
struct Geometry {
    std::array<std::array<float, 4>, 3> affine{};
};

// The affine that NIfTI-1 readers use: the sform when its code is above 0, else the qform when
// its code is, else none (ANALYZE 7.5 images and NIfTI-1 images that leave both codes 0).
std::optional<Geometry> geometry_of(const ImageHeader& header);

// Elements of two affines this close count as equal (mm for translations, mm per voxel for the
// rest). A header copied by another tool differs by float rounding, far below it; a flipped axis
// changes an element by twice the voxel size, a shift of half a voxel of 1 mm or more changes a
// translation by 0.5 mm or more, and another voxel size changes the diagonal by as much.
inline constexpr float geometry_tolerance = 1e-3f;

// Nothing when `image` has the geometry of `reference`; else what differs in the words a user
// reads: "axis x flipped", "voxel size 2 x 2 x 2 mm instead of 1 x 1 x 1 mm", "origin shifted
// by (0.5, 0, 0) mm", or "orientation differs".
std::optional<std::string> geometry_difference(const Geometry& image, const Geometry& reference);

// How an image compares with a reference geometry, as a user reads it.
struct GeometryVerdict {
    bool evaluated = false;                 // the image's header was read and compared
    bool own = false;                       // the image has a geometry
    bool reference = false;                 // the reference has one
    std::optional<std::string> difference;  // when compared and not the same

    bool compared() const { return own && reference; }  // both have a geometry

    // "same", "differs: <difference>", "not compared: no geometry" or, before any header was
    // read, "not compared: image not read".
    std::string text() const;
};

// `header`'s geometry against `reference` (none when the reference has none).
GeometryVerdict compare_geometry(const ImageHeader& header,
                                 const std::optional<Geometry>& reference);
