/*
 * Joins names to an output folder and makes that folder, turning filesystem error codes into
 * RunError.
 */
#include "output_folder.h"

#include <filesystem>
#include <system_error>

#include "run_error.h"

std::string output_path(const std::string& out_dir, const std::string& name) {
    // A folder given as out/ yields out/name, not out//name.
    if (!out_dir.empty() && out_dir.back() == '/') return out_dir + name;
    return out_dir + "/" + name;
}

void create_output_folder(const std::string& out_dir) {
    std::error_code error;
    std::filesystem::create_directories(out_dir, error);
    if (error) {
        throw RunError("cannot create output folder '" + out_dir + "': " + error.message());
    }
    // A path can exist without being a folder.
    if (!std::filesystem::is_directory(out_dir, error)) {
        throw RunError("cannot use output folder '" + out_dir + "': it is not a folder");
    }
}
