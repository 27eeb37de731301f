/*
 * Gives fuzz targets a scratch folder, puts each input there as a file and mutes the console
 * streams.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

std::string fuzz_folder() {
    // Made on the first call and shared by later ones in the process.
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/skelvane-fuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder");
        return std::string(name.data());
    }();
    return folder;
}

void write_fuzz_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    const std::size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, file);
    // Buffered bytes may fail only at fclose, which comes first so that a short write closes the
    // file too.
    if (std::fclose(file) != 0 || written != size) throw std::runtime_error("cannot write " + path);
}

void silence_console() {
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
}
