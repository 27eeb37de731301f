#pragma once

#include <nifti1.h>

#include <array>
#include <string>
#include <vector>

// How an image is laid out on disk.
enum class ImageForm {
    nii,          // one .nii file
    nii_gz,       // one .nii.gz file
    pair,         // NIfTI-1 .hdr + .img
    pair_gz,      // NIfTI-1 .hdr.gz + .img.gz
    analyze_pair  // ANALYZE 7.5 .hdr + .img
};

// Everything that decides the bytes of a written image.
struct ImageLayout {
    int nx = 1, ny = 1, nz = 1, nt = 1;  // nt > 1 makes a 4-D image
    int datatype = DT_FLOAT32;           // a NIfTI-1 datatype code
    // nx*ny*nz*nt voxel values, x fastest, rounded and clamped into integer datatypes. RGB24 and
    // RGBA32 voxels get the value clamped into 0..255 in each colour byte and alpha 255; complex
    // voxels get it as their real part.
    std::vector<double> values;
    // When not empty, the exact voxel bytes in this machine's byte order, used instead of `values`
    // so that any bit pattern (NaN payloads, -NaN, any datatype nifticlib knows) can be written.
    std::vector<unsigned char> raw;
    float scl_slope = 0.0f, scl_inter = 0.0f;
    bool other_byte_order = false;  // header and voxels in the order opposite to this machine's
    ImageForm form = ImageForm::nii;
    // Where the voxels lie in space: a code above 0 writes the first three rows of the affine
    // (the qform as quaternion, voxel spacing and offset, as NIfTI-1 stores it); 0 writes none.
    int qform_code = 0, sform_code = 0;
    std::array<std::array<float, 4>, 3> qform{}, sform{};
};

// A float32 image whose voxels carry exactly the bits of `values` (x fastest).
ImageLayout float32_image(int nx, int ny, int nz, const std::vector<float>& values,
                          ImageForm form = ImageForm::nii);

// A 3-D image of `datatype` whose voxels are `values` (x fastest), converted as ImageLayout says.
ImageLayout values_image(int nx, int ny, int nz, int datatype, const std::vector<double>& values,
                         ImageForm form = ImageForm::nii);

// The file name a user gives for an image of `form` written under `base` (a path without
// extension): the .nii or .nii.gz, or the header of a pair.
std::string image_path(const std::string& base, ImageForm form);

// The data file of a pair (.img or .img.gz); the .nii itself for single-file forms.
std::string data_path(const std::string& base, ImageForm form);
