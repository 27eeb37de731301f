/*
 * Creates a nifticlib image in memory from an ImageLayout. The voxel bytes are checked against the
 * grid first, then nifticlib allocates the image, and the dimensions, file type, scaling and
 * geometry are filled in. The caller owns the result through NiftiImagePtr, which also frees it if
 * a later step throws.
 */
#include "nifti_image_for.h"

#include <cstring>
#include <stdexcept>

#include "voxel_count.h"

namespace {

int nifti_type_of(ImageForm form) {
    switch (form) {
        case ImageForm::nii:
        case ImageForm::nii_gz:
            return NIFTI_FTYPE_NIFTI1_1;
        case ImageForm::pair:
        case ImageForm::pair_gz:
            return NIFTI_FTYPE_NIFTI1_2;
        case ImageForm::analyze_pair:
            return NIFTI_FTYPE_ANALYZE;
    }
    return NIFTI_FTYPE_NIFTI1_1;
}

// Extends the three stored rows to a 4x4 matrix whose last row is 0 0 0 1.
mat44 affine_of(const std::array<std::array<float, 4>, 3>& rows) {
    mat44 matrix{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) matrix.m[r][c] = rows[r][c];
    matrix.m[3][3] = 1;
    return matrix;
}

void set_geometry(const ImageLayout& layout, nifti_image& image) {
    // A code of 0 leaves the fields as nifticlib initialised them.
    if (layout.qform_code > 0) {
        image.qform_code = layout.qform_code;
        image.qto_xyz = affine_of(layout.qform);
        // Splits the matrix into quaternion, offset, spacing and handedness, the form in which a
        // qform is stored.
        nifti_mat44_to_quatern(image.qto_xyz, &image.quatern_b, &image.quatern_c, &image.quatern_d,
                               &image.qoffset_x, &image.qoffset_y, &image.qoffset_z, &image.dx,
                               &image.dy, &image.dz, &image.qfac);
        // The spacing is held twice in a nifti_image, so both copies must agree.
        image.pixdim[1] = image.dx;
        image.pixdim[2] = image.dy;
        image.pixdim[3] = image.dz;
    }
    if (layout.sform_code > 0) {
        image.sform_code = layout.sform_code;
        image.sto_xyz = affine_of(layout.sform);
    }
}

}  // namespace

NiftiImagePtr nifti_image_for(const ImageLayout& layout,
                              const std::vector<unsigned char>& native_voxels) {
    const std::size_t size = voxel_count(layout) * bytes_per_voxel(layout.datatype);
    const bool with_data = !native_voxels.empty();
    // The memcpy below reads exactly `size` bytes, so any other length has to be refused here.
    if (with_data && native_voxels.size() != size)
        throw std::invalid_argument("voxel bytes do not fill the image");

    // An image with nt of 1 is declared 3-D; only a larger nt makes it 4-D.
    const int dims[8] = {
        layout.nt > 1 ? 4 : 3, layout.nx, layout.ny, layout.nz, layout.nt, 1, 1, 1};
    NiftiImagePtr image(nifti_make_new_nim(dims, layout.datatype, with_data ? 1 : 0));
    if (!image) throw std::runtime_error("nifticlib could not make the image");
    // nifticlib leaves the unused dimensions 0, which it reads back as nt = 0; files from other
    // tools carry 1 there, and so do these.
    for (int k = dims[0] + 1; k < 8; ++k) image->dim[k] = 1;
    // These fields repeat dim and have to follow the change above.
    image->nt = image->dim[4];
    image->nu = image->dim[5];
    image->nv = image->dim[6];
    image->nw = image->dim[7];
    image->nifti_type = nifti_type_of(layout.form);
    image->scl_slope = layout.scl_slope;
    image->scl_inter = layout.scl_inter;
    set_geometry(layout, *image);
    if (with_data) std::memcpy(image->data, native_voxels.data(), size);
    return image;
}
