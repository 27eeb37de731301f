#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The readers take paths, so every input is written to a file in a folder of the fuzzer's own.
std::string fuzz_folder();

// Writes `size` bytes of `data` to `path`, replacing it.
void write_fuzz_input(const std::string& path, const std::uint8_t* data, std::size_t size);

// The programs' console lines would swamp the fuzzer's own report and slow every run.
void silence_console();
