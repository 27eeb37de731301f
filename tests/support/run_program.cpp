/*
 * Runs programs as child processes and gives tests small helpers for files, text and folders. A
 * program run gathers its arguments and environment first, forks, reads both output pipes to their
 * end and only then waits for the exit status. The memory-limited run forks without exec, and the
 * child sends its result string back through a pipe. Both use the same limit setter in the child.
 * System call failures in the parent are mostly thrown as std::runtime_error, while the child
 * reports its own through exit codes.
 */
#include "run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/text_file.h"

extern char** environ;

// The extern declaration in the header gives this const pointer external linkage; without it the
// name would be private to this file.
const char* const unset_variable = "\x01unset";

namespace {

// Polls both pipes together: reading one to its end first could leave the program blocked on the
// other once that pipe is full, and neither side would move.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        for (int k = 0; k < 2; ++k) {
            // A hang-up can arrive without POLLIN, so it also leads to a read, whose result of 0
            // marks the end of the pipe.
            if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                (k == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                // poll ignores negative descriptors, so the other pipe can go on alone in the same
                // array.
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
}

// Only async-signal-safe calls: it runs in the child between fork and exec.
bool set_limit(int resource, std::uint64_t bytes) {
    if (bytes == 0) return true;
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& work_dir, const ProcessLimits& limits) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec removes the pipe ends from the new program; the copies that dup2 makes on 1
    // and 2 do not carry the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : env) {
        // Compares the text, not the pointer, so the marker still works after being copied into a
        // std::string.
        if (value == unset_variable) {
            variables.erase(key);
        } else {
            variables[key] = value;
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [key, value] : variables) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    // The pointers refer into env_text, which must not grow or change from here until execve.
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The folder changes before execve, so a relative program path is resolved from work_dir.
        // Exit status 126 means the folder could not be entered, 125 a limit could not be set, 127
        // the program could not be started.
        if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) ::_exit(126);
        if (!set_limit(RLIMIT_AS, limits.address_space) || !set_limit(RLIMIT_STACK, limits.stack))
            ::_exit(125);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProgramResult result;
    // Must come before waitpid: a program with more output than a pipe holds cannot end until
    // someone reads it.
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read '" + path + "'");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a failure in the last write shows in the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write '" + path + "'");
}

void hard_link(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) throw std::runtime_error("cannot link " + to);
}

void write_lines(const std::string& path, std::size_t count,
                 const std::function<std::string(std::size_t)>& line) {
    // The text is complete before the file is opened, so an exception from `line` leaves an
    // existing file as it was.
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += line(k);
    write_file(path, text);
}

std::vector<std::string> split_lines(const std::string& text) { return text_lines(text); }

std::vector<std::string> lines_starting_with(const std::string& text, const std::string& head) {
    std::vector<std::string> found;
    for (const std::string& line : split_lines(text)) {
        if (line.compare(0, head.size(), head) == 0) found.push_back(line);
    }
    return found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text: "aa" with "a" made "ab" becomes "aba", then
    // "abab", and ends.
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = line.find(',', start);
        // "a,,b" gives "a", "" and "b"; an empty line gives one empty cell, and a trailing comma
        // adds an empty last one.
        fields.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::set<std::string> folder_entries(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot list '" + folder + "'");
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
    return names;
}

namespace {

// The first number in statm is the total mapped size in pages, the quantity that RLIMIT_AS bounds;
// 1000 pages of 4096 bytes give 4096000.
std::uint64_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) throw std::runtime_error("cannot read /proc/self/statm");
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string run_with_memory_limit(std::uint64_t extra_bytes,
                                  const std::function<std::string()>& work) {
    // Measured before the fork, as the child starts with the same mappings.
    const std::uint64_t limit = mapped_bytes() + extra_bytes;
    int result_pipe[2];
    if (::pipe2(result_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(result_pipe[0]);
        if (!set_limit(RLIMIT_AS, limit)) ::_exit(125);
        std::string result;
        try {
            result = work();
        } catch (const std::exception& error) {
            // An exception becomes ordinary result text, so the child still exits with 0 and the
            // caller gets the message as a return value.
            result = std::string("exception: ") + error.what();
        }
        const char* data = result.data();
        std::size_t left = result.size();
        // One write may take only part of the data, so the rest is sent in further rounds.
        while (left > 0) {
            const ssize_t written = ::write(result_pipe[1], data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) ::_exit(124);
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(result_pipe[1]);
    std::string result;
    char buffer[4096];
    // The end of the pipe comes only when no write end is open, which is why the parent closed its
    // own first.
    for (;;) {
        const ssize_t got = ::read(result_pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(result_pipe[0]);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // The message holds the raw wait status, not the exit code: on Linux, exit code 125 appears as
    // 125 * 256 = 32000.
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        throw std::runtime_error("the limited copy of the test ended with status " +
                                 std::to_string(wait_status) + " after '" + result + "'");
    }
    return result;
}
