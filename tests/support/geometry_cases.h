/*
 * Supplies the geometries that tests give to an image, each with the difference from the skeleton
 * that the program should report. A test calls skeleton_geometry on the reference layout and
 * set_geometry with one case on another, then compares the warning with the case's reason. Both
 * only change the layout in memory, so they must run before the image is written.
 */
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image_layout.h"

// Images of a geometry against a skeleton written with `skeleton_geometry`, and the difference a
// user is told, worked out by hand from the matrices.
struct GeometryCase {
    const char* name;
    int qform_code, sform_code;
    std::array<std::array<float, 4>, 3> qform, sform;
    std::optional<std::string> reason;  // none: nothing to say
};

// GoogleTest finds this by argument lookup and shows the case's name in a failure instead of its
// raw bytes.
inline void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

inline constexpr std::array<std::array<float, 4>, 3> mni_1mm = {
    {{-1, 0, 0, 90}, {0, 1, 0, -126}, {0, 0, 1, -72}}};

inline void skeleton_geometry(ImageLayout& layout) {
    layout.sform_code = 4;
    layout.sform = mni_1mm;
}

inline void set_geometry(ImageLayout& layout, const GeometryCase& c) {
    layout.qform_code = c.qform_code;
    layout.sform_code = c.sform_code;
    layout.qform = c.qform;
    layout.sform = c.sform;
}

inline std::vector<GeometryCase> geometry_cases() {
    using Rows = std::array<std::array<float, 4>, 3>;
    // Differences of the size of float rounding, which must not be reported.
    Rows noise = mni_1mm;
    noise[0][0] = -0.99999994f;
    noise[0][3] = 90.00001f;
    noise[2][1] = 2e-7f;
    Rows flipped = mni_1mm;
    flipped[0][0] = 1;
    // x now runs from -91 upwards instead of from 90 downwards. The origin differs as well, but
    // only the flip is expected in the message.
    flipped[0][3] = -91;
    const Rows two_mm = {{{-2, 0, 0, 90}, {0, 2, 0, -126}, {0, 0, 2, -72}}};
    Rows shifted = mni_1mm;
    shifted[0][3] = 90.5f;
    const Rows none{};
    return {
        {"Same", 0, 4, none, mni_1mm, std::nullopt},
        {"CopiedHeaderFloatNoise", 0, 4, none, noise, std::nullopt},
        {"FlippedX", 0, 4, none, flipped, std::string("axis x flipped")},
        {"TwoMillimetre", 0, 4, none, two_mm,
         std::string("voxel size 2 x 2 x 2 mm instead of 1 x 1 x 1 mm")},
        {"ShiftedHalfAVoxel", 0, 4, none, shifted, std::string("origin shifted by (0.5, 0, 0) mm")},
        {"QformOnlySame", 1, 0, mni_1mm, none, std::nullopt},
        {"QformOnlyShifted", 1, 0, shifted, none, std::string("origin shifted by (0.5, 0, 0) mm")},
        {"NoGeometry", 0, 0, none, none, std::nullopt},
    };
}
