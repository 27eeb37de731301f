#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_program.h"

// The environment for run_program that keeps the caller's shell out of a run: FSLOUTPUTTYPE asks
// for plain .nii, and FSLMULTIFILEQUIT, which would turn the warning about image files sharing a
// base name into a failure, is removed. Inline, so that it is ready for test values built before
// main in any file that uses it.
inline const std::map<std::string, std::string> nifti_env = {{"FSLOUTPUTTYPE", "NIFTI"},
                                                             {"FSLMULTIFILEQUIT", unset_variable}};

// Runs `program` in nifti_env, for a step that makes a test's inputs; throws std::runtime_error
// naming it, its status and its standard error when it fails.
inline void run_or_fail(const std::string& program, const std::vector<std::string>& args) {
    const ProgramResult result = run_program(program, args, nifti_env);
    if (result.status != 0) {
        throw std::runtime_error(program + " failed with status " + std::to_string(result.status) +
                                 ": " + result.err);
    }
}
