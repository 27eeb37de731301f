/*
 * Compares the voxel-to-space placement of two images and words the result for a reader. A header
 * yields the first three rows of one of its matrices, or nothing, and two such geometries are
 * compared column by column: columns 0 to 2 are the voxel axes, column 3 the origin. The checks
 * run from the mildest difference to the most general, and the first that applies gives the text,
 * so later differences go unmentioned.
 */
#include "image/geometry.h"

#include <cmath>
#include <sstream>

namespace {

using Affine = std::array<std::array<float, 4>, 3>;

Geometry rows_of(const std::array<std::array<float, 4>, 4>& matrix) {
    Geometry geometry;
    for (int r = 0; r < 3; ++r) geometry.affine[r] = matrix[r];
    return geometry;
}

bool close(double a, double b) { return std::fabs(a - b) <= geometry_tolerance; }

// Column `c` of `a` equals column `c` of `b` times `sign`.
bool column_matches(const Affine& a, const Affine& b, int c, double sign) {
    for (int r = 0; r < 3; ++r)
        if (!close(a[r][c], sign * b[r][c])) return false;
    return true;
}

double column_length(const Affine& a, int c) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) sum += static_cast<double>(a[r][c]) * a[r][c];
    return std::sqrt(sum);
}

// Within the tolerance of 0 it is written as 0, so that float noise shows no "-0" or "1e-07".
double shown(double value) { return std::fabs(value) <= geometry_tolerance ? 0.0 : value; }

std::string voxel_size(const Affine& a) {
    std::ostringstream text;
    text << shown(column_length(a, 0)) << " x " << shown(column_length(a, 1)) << " x "
         << shown(column_length(a, 2)) << " mm";
    return text.str();
}

}  // namespace

std::optional<Geometry> geometry_of(const ImageHeader& header) {
    // The sform wins when both codes are positive; a matrix whose code is 0 or less is never used.
    if (header.sform_code > 0) return rows_of(header.sto_xyz);
    if (header.qform_code > 0) return rows_of(header.qto_xyz);
    return std::nullopt;
}

std::optional<std::string> geometry_difference(const Geometry& image, const Geometry& reference) {
    const Affine& a = image.affine;
    const Affine& b = reference.affine;
    const bool same_axes =
        column_matches(a, b, 0, 1) && column_matches(a, b, 1, 1) && column_matches(a, b, 2, 1);
    if (same_axes) {
        if (column_matches(a, b, 3, 1)) return std::nullopt;
        std::ostringstream text;
        text << "origin shifted by (" << shown(a[0][3] - b[0][3]) << ", "
             << shown(a[1][3] - b[1][3]) << ", " << shown(a[2][3] - b[2][3]) << ") mm";
        return text.str();
    }
    // Lengths ignore sign, so an axis of (-2, 0, 0) against (2, 0, 0) passes here and reaches the
    // flip test, while 3 against 2 is told as voxel size.
    for (int c = 0; c < 3; ++c) {
        if (!close(column_length(a, c), column_length(b, c)))
            return "voxel size " + voxel_size(a) + " instead of " + voxel_size(b);
    }
    static const char* const names[] = {"x", "y", "z"};
    std::string flipped;
    for (int c = 0; c < 3; ++c) {
        if (column_matches(a, b, c, 1)) continue;
        if (!column_matches(a, b, c, -1)) return "orientation differs";
        flipped += flipped.empty() ? "axis " : ", axis ";
        flipped += names[c];
    }
    // Never empty here: had all three axes matched unflipped, the same_axes branch would have
    // returned. Axes 0 and 2 negated give "axis x, axis z flipped".
    return flipped + " flipped";
}

std::string GeometryVerdict::text() const {
    if (!evaluated) return "not compared: image not read";
    if (!compared()) return "not compared: no geometry";
    if (difference) return "differs: " + *difference;
    return "same";
}

GeometryVerdict compare_geometry(const ImageHeader& header,
                                 const std::optional<Geometry>& reference) {
    GeometryVerdict verdict;
    const std::optional<Geometry> own = geometry_of(header);
    verdict.evaluated = true;
    verdict.own = own.has_value();
    verdict.reference = reference.has_value();
    // Must come before both optionals are dereferenced; the verdict then counts as evaluated but
    // carries no difference.
    if (!own || !reference) return verdict;
    verdict.difference = geometry_difference(*own, *reference);
    return verdict;
}
