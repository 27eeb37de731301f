/*
 * Builds ImageLayout descriptions from voxel values and derives the file names that go with a
 * form. One builder stores raw bytes to preserve bit patterns, the other stores doubles to be
 * converted later. The path functions add extensions to the same base, so a pair's two files sit
 * side by side.
 */
#include "image_layout.h"

#include <cstring>

ImageLayout float32_image(int nx, int ny, int nz, const std::vector<float>& values,
                          ImageForm form) {
    ImageLayout layout;
    layout.nx = nx;
    layout.ny = ny;
    layout.nz = nz;
    layout.datatype = DT_FLOAT32;
    layout.form = form;
    // Bytes, not doubles: a round trip through double would quieten signalling NaNs.
    layout.raw.resize(values.size() * sizeof(float));
    // The data pointer of an empty vector may be null, which memcpy must not be given.
    if (!values.empty()) std::memcpy(layout.raw.data(), values.data(), layout.raw.size());
    return layout;
}

ImageLayout values_image(int nx, int ny, int nz, int datatype, const std::vector<double>& values,
                         ImageForm form) {
    ImageLayout layout;
    layout.nx = nx;
    layout.ny = ny;
    layout.nz = nz;
    layout.datatype = datatype;
    // raw stays empty, which makes these values the source of the voxels.
    layout.values = values;
    layout.form = form;
    return layout;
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
