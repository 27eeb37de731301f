#pragma once

#include <map>
#include <string>

#include "run_program.h"

// The environment for run_program that keeps the caller's shell out of a run: FSLOUTPUTTYPE asks
// for plain .nii, and FSLMULTIFILEQUIT, which would turn the warning about image files sharing a
// base name into a failure, is removed. Inline, so that it is ready for test values built before
// main in any file that uses it.
inline const std::map<std::string, std::string> nifti_env = {{"FSLOUTPUTTYPE", "NIFTI"},
                                                             {"FSLMULTIFILEQUIT", unset_variable}};
