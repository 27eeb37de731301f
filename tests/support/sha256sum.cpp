/*
 * Runs the external sha256sum program and keeps its output up to the first space.
 */
#include "sha256sum.h"

#include <stdexcept>

#include "run_program.h"

std::string sha256sum_of(const std::string& path) {
    const ProgramResult result = run_program(SHA256SUM, {path});
    if (result.status != 0) throw std::runtime_error("sha256sum failed: " + result.err);
    return result.out.substr(0, result.out.find(' '));
}
