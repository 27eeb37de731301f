/*
 * Describes a float32 image as an ImageSpec holding its exact voxel bytes, and names the header
 * and data files for a form.
 */
#include "image_spec.h"

#include <cstring>

ImageSpec float32_image(int nx, int ny, int nz, const std::vector<float>& values, ImageForm form) {
    ImageSpec spec;
    spec.nx = nx;
    spec.ny = ny;
    spec.nz = nz;
    spec.datatype = DT_FLOAT32;
    spec.form = form;
    // Bytes, not doubles: a round trip through double would quieten signalling NaNs.
    spec.raw.resize(values.size() * sizeof(float));
    // Skipped when empty, because data() may then be null and memcpy requires valid pointers even
    // for zero bytes.
    if (!values.empty()) std::memcpy(spec.raw.data(), values.data(), spec.raw.size());
    return spec;
}

std::string image_path(const std::string& base, ImageForm form) {
    switch (form) {
        case ImageForm::nii:
            return base + ".nii";
        case ImageForm::nii_gz:
            return base + ".nii.gz";
        case ImageForm::pair:
        case ImageForm::analyze_pair:
            return base + ".hdr";
        case ImageForm::pair_gz:
            return base + ".hdr.gz";
    }
    // Reached only when form holds a value outside the enumerators; the base then comes back
    // without an extension.
    return base;
}

std::string data_path(const std::string& base, ImageForm form) {
    switch (form) {
        case ImageForm::pair:
        case ImageForm::analyze_pair:
            return base + ".img";
        case ImageForm::pair_gz:
            return base + ".img.gz";
        case ImageForm::nii:
        case ImageForm::nii_gz:
            break;
    }
    return image_path(base, form);
}
