#pragma once

#include <optional>
#include <string>

// How images are opened, where the FSL image tools take it from their environment: the programs
// read the variables and hand their values in, so that the library reads no environment.
struct ImageOptions {
    // The value of FSLOUTPUTTYPE; nothing when it is unset. Every image is refused unless it is
    // NIFTI, NIFTI_GZ, NIFTI_PAIR or NIFTI_PAIR_GZ, as the image tools refuse to run without a
    // valid output type, so that a misconfigured environment is caught on the first image.
    std::optional<std::string> output_type;
    // FSLMULTIFILEQUIT is set: an image whose base name several image files share is refused
    // instead of read with a warning.
    bool quit_on_several_files = false;
};

// The options that the variables FSLOUTPUTTYPE and FSLMULTIFILEQUIT give, from their values as
// getenv returns them (nullptr for a variable that is unset).
ImageOptions image_options_from(const char* fsl_output_type, const char* fsl_multifile_quit);
