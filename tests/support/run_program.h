#pragma once

#include <cstdint>
#include <functional>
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

// Resource limits for a program's process, each set before it starts; 0 leaves a limit as it
// is.
struct ProcessLimits {
    std::uint64_t address_space = 0;  // RLIMIT_AS in bytes: what the process may map in all
    // RLIMIT_STACK in bytes; glibc also gives every new thread a stack of this size.
    std::uint64_t stack = 0;
};

// Runs `program` with `args` (argv[1...]) in `work_dir` (the current folder when empty), with
// the current environment changed by `env`: each entry sets a variable, or removes it when its
// value is `unset_variable`. Standard input is /dev/null. Waits for the program to end.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& work_dir = "", const ProcessLimits& limits = {});

// What `work` returns when run in a forked copy of this process that may map at most
// `extra_bytes` more than this process has mapped now: code that must run out of memory is
// seen doing so without the test process running out. Throws std::runtime_error when the copy
// ends other than by returning from `work`.
std::string run_with_memory_limit(std::uint64_t extra_bytes,
                                  const std::function<std::string()>& work);

// The marker that removes a variable in run_program's `env`.
extern const char* const unset_variable;

// The whole content of a file, or throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

// Writes `content` to `path`, replacing it; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::string& content);

// Makes `to` a second name of the file at `from` (a hard link); throws std::runtime_error on
// failure.
void hard_link(const std::string& from, const std::string& to);

// Writes a text file of `count` lines to `path`, line k (with its line feed) made by `line`;
// throws std::runtime_error on failure.
void write_lines(const std::string& path, std::size_t count,
                 const std::function<std::string(std::size_t)>& line);

// The lines of `text`, each without its line feed; a last line without one is kept.
std::vector<std::string> split_lines(const std::string& text);

// The lines of `text` that start with `head`, in their order.
std::vector<std::string> lines_starting_with(const std::string& text, const std::string& head);

// `text` with every `from` in it, left to right, made `to`; what `to` brings in is kept as it is.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// The comma-separated cells of one table line, as written: empty cells are kept, nothing is
// unquoted.
std::vector<std::string> cells(const std::string& line);

// The names in `folder`, without "." and "..".
std::set<std::string> folder_entries(const std::string& folder);
