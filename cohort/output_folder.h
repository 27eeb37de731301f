#pragma once

#include <string>

// The path of the file `name` in the output folder `out_dir`.
std::string output_path(const std::string& out_dir, const std::string& name);

// Makes the output folder, with any missing parents, unless it is already there. Throws
// RunError naming the folder and the reason when it cannot be made or is no folder.
void create_output_folder(const std::string& out_dir);
