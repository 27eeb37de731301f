/*
 * Checks how two image headers are compared by their place in the world. Each case function builds
 * an image and a reference header, mostly by changing a few entries of one shared matrix. The test
 * turns both into a Geometry with geometry_of, then expects geometry_difference to name the
 * difference, or to return an empty optional when they agree.
 */
#include "image/geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Matrix = std::array<std::array<float, 4>, 4>;

// A 1 mm image of 182 x 218 x 182 voxels in the usual radiological-to-world layout.
Matrix mni_1mm() { return {{{-1, 0, 0, 90}, {0, 1, 0, -126}, {0, 0, 1, -72}, {0, 0, 0, 1}}}; }

// Leaves the qform code at its default; the nonzero sform code is what makes the matrix count.
ImageHeader with_sform(const Matrix& m) {
    ImageHeader header;
    header.sform_code = 4;
    header.sto_xyz = m;
    return header;
}

struct GeometryCase {
    std::string name;
    ImageHeader image;
    ImageHeader reference;
    bool compared;                      // both have a geometry
    std::optional<std::string> reason;  // when compared
};

GeometryCase same() { return {"same", with_sform(mni_1mm()), with_sform(mni_1mm()), true, {}}; }

// Rounding of this size must pass as equal: -0.99999994f is the float next to -1, so an exact
// comparison would report a difference here.
GeometryCase float_noise() {
    Matrix m = mni_1mm();
    m[0][0] = -0.99999994f;
    m[0][3] = 90.00001f;
    m[1][2] = 3e-7f;
    return {"float_noise", with_sform(m), with_sform(mni_1mm()), true, {}};
}

// World x ran from 90 down to 90 - 181 = -91; now it runs from -91 up to 90. The voxels cover the
// same span, and the flip must be named although the origin entry changed too.
GeometryCase flipped_x() {
    Matrix m = mni_1mm();
    m[0][0] = 1;
    m[0][3] = -91;
    return {"flipped_x", with_sform(m), with_sform(mni_1mm()), true, "axis x flipped"};
}

GeometryCase two_mm() {
    const Matrix m = {{{-2, 0, 0, 90}, {0, 2, 0, -126}, {0, 0, 2, -72}, {0, 0, 0, 1}}};
    return {"two_mm", with_sform(m), with_sform(mni_1mm()), true,
            "voxel size 2 x 2 x 2 mm instead of 1 x 1 x 1 mm"};
}

// Shifts are told as image minus reference: 90.5 - 90 = 0.5.
GeometryCase half_voxel_shift() {
    Matrix m = mni_1mm();
    m[0][3] = 90.5f;
    return {"half_voxel_shift", with_sform(m), with_sform(mni_1mm()), true,
            "origin shifted by (0.5, 0, 0) mm"};
}

// The first two columns become (0, -1, 0) and (1, 0, 0). Their length is still 1 and the origin is
// the same, so neither voxel size nor shift can explain the difference, and no axis is simply
// reversed.
GeometryCase rotated() {
    const Matrix m = {{{0, 1, 0, 90}, {-1, 0, 0, -126}, {0, 0, 1, -72}, {0, 0, 0, 1}}};
    return {"rotated", with_sform(m), with_sform(mni_1mm()), true, "orientation differs"};
}

// The qform serves when the sform code is 0, whatever the sform holds.
GeometryCase qform_only() {
    ImageHeader image;
    image.qform_code = 1;
    image.qto_xyz = mni_1mm();
    image.sto_xyz = {{{5, 0, 0, 0}, {0, 5, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 1}}};
    // The copy takes the 5 mm sform along. If that were used by mistake, both headers would agree
    // and the expected shift of -126 - (-125) = -1 would be missed.
    ImageHeader reference = image;
    reference.qto_xyz[1][3] = -125;
    return {"qform_only", image, reference, true, "origin shifted by (0, -1, 0) mm"};
}

// The sform wins over a qform that differs.
GeometryCase sform_over_qform() {
    ImageHeader image = with_sform(mni_1mm());
    image.qform_code = 1;
    // Reading this 3 mm matrix instead would show up as a difference from the 1 mm reference.
    image.qto_xyz = {{{3, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 1}}};
    return {"sform_over_qform", image, with_sform(mni_1mm()), true, {}};
}

// Both matrices are filled but neither code is set, so geometry_of must return nothing.
GeometryCase no_geometry() {
    ImageHeader image;
    image.sto_xyz = mni_1mm();
    image.qto_xyz = mni_1mm();
    return {"no_geometry", image, with_sform(mni_1mm()), false, {}};
}

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class GeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, DifferenceIsNamed) {
    const GeometryCase& c = GetParam();
    const std::optional<Geometry> image = geometry_of(c.image);
    const std::optional<Geometry> reference = geometry_of(c.reference);
    ASSERT_EQ(image && reference, c.compared);
    // Has to come before the dereferences below, which are undefined on an empty optional.
    if (!c.compared) return;
    EXPECT_EQ(geometry_difference(*image, *reference), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, GeometryTest,
                         testing::Values(same(), float_noise(), flipped_x(), two_mm(),
                                         half_voxel_shift(), rotated(), qform_only(),
                                         sform_over_qform(), no_geometry()),
                         [](const testing::TestParamInfo<GeometryCase>& info) {
                             return info.param.name;
                         });

}  // namespace
