/*
 * Fills the options from two strings that may be null; the second counts by presence alone.
 */
#include "image/image_options.h"

ImageOptions image_options_from(const char* fsl_output_type, const char* fsl_multifile_quit) {
    ImageOptions options;
    if (fsl_output_type != nullptr) options.output_type = fsl_output_type;
    options.quit_on_several_files = fsl_multifile_quit != nullptr;
    return options;
}
