#pragma once

#include <nifti1_io.h>

#include <memory>

struct NiftiImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

// A nifti_image owned the way nifticlib wants it released.
using NiftiImagePtr = std::unique_ptr<nifti_image, NiftiImageFree>;
