/*
 * Builds the provenance entries of a run's inputs, hashing images from disk and text inputs from
 * the bytes handed in. A file that cannot be read still gets its entry, with the reason in its
 * digest's `error`, so one failure does not cut the list short.
 */
#include "digest/input_files.h"

#include "image/image_files.h"

namespace {

InputFile hashed_input(const std::string& role, const std::string& path, const std::string& file) {
    return {role, path, file, digest_file(file, role)};
}

// A text input is a single file, so `path` fills both the path and the file field.
InputFile read_text_input(const std::string& role, const std::string& path,
                          const std::string& bytes) {
    return {role, path, path, digest_bytes(bytes, path, role)};
}

void append(std::vector<InputFile>& to, std::vector<InputFile> more) {
    for (InputFile& input : more) to.push_back(std::move(input));
}

}  // namespace

std::vector<InputFile> hashed_image_inputs(const std::string& role, const std::string& path) {
    std::vector<InputFile> inputs;
    for (const std::string& file : image_files(path)) {
        inputs.push_back(hashed_input(role, path, file));
    }
    return inputs;
}

std::vector<InputFile> hashed_shared_inputs(const SharedInputPaths& paths,
                                            const std::string& lut_bytes,
                                            const std::string& list_bytes) {
    std::vector<InputFile> inputs{read_text_input("look-up table", paths.lut, lut_bytes)};
    append(inputs, hashed_image_inputs("skeleton", paths.skeleton));
    append(inputs, hashed_image_inputs("atlas", paths.atlas));
    // The path decides, not the bytes: a subject list that was named but is empty is still listed.
    if (!paths.subject_list.empty()) {
        inputs.push_back(read_text_input("subject list", paths.subject_list, list_bytes));
    }
    return inputs;
}
