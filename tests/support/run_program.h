#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// What one run of a program left behind.
struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal number when it was killed
    std::string out;  // everything written on standard output
    std::string err;  // everything written on standard error
};

// Runs `program` with `args` (argv[1...]) in `work_dir` (the current folder when empty), with
// the current environment changed by `env`: each entry sets a variable, or removes it when its
// value is `unset_variable`. Standard input is /dev/null. Waits for the program to end.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& work_dir = "");

// The marker that removes a variable in run_program's `env`.
extern const char* const unset_variable;

// The whole content of a file, or throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

// Writes `content` to `path`, replacing it; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::string& content);

// The lines of `text`, each without its line feed; a last line without one is kept.
std::vector<std::string> split_lines(const std::string& text);

// The names in `folder`, without "." and "..".
std::set<std::string> folder_entries(const std::string& folder);
