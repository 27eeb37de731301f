#pragma once

#include <string>
#include <thread>

// Binds a Unix socket at `path`, which then stays as a socket file; false when this machine
// cannot (a path too long for a socket address, say).
bool make_socket(const std::string& path);

// A pseudo-terminal, open for as long as this lives. `path` names its terminal end
// (/dev/pts/N), which a program that opens it sees as a terminal. Throws std::runtime_error
// when this machine gives none.
class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
};

// Writes `content` into a pipe from a thread of its own and then closes it, the way a command
// feeds <(cat file). The pipe has its writer from the moment this is made, and one more reader
// that never reads is held open until this goes: a reader that opens the pipe by `path` waits
// for the bytes, and bytes written before it opened wait for it. Going, this lets the writer
// end even when the bytes were not all read (its write then fails, and no signal is raised).
// Every descriptor is closed on exec, so a program run meanwhile holds none of them. Throws
// std::runtime_error when the pipe cannot be had.
class PipeFeeder {
  public:
    enum class Start {
        at_once,             // writes as soon as it is made
        after_reader_opens,  // writes once another reader has opened the FIFO at `path`
    };

    // A pipe of its own; `path` is /dev/fd/N, N the descriptor of the reader it holds.
    explicit PipeFeeder(std::string content);
    // The FIFO at `fifo`, which must exist.
    PipeFeeder(const std::string& fifo, std::string content, Start start);
    ~PipeFeeder();
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    const std::string& path() const { return path_; }

  private:
    void start(std::string content);

    std::string path_;
    int held_reader_ = -1;
    int writer_ = -1;
    int opened_ = -1;  // inotify: tells of the FIFO's opening; -1 when writing at once
    int stop_[2] = {-1, -1};
    std::thread thread_;
};
