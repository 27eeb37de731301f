/*
 * Gives tests special files to hand to a program: a socket file, a terminal and a pipe that is
 * being filled. PipeFeeder opens its pipe in the constructor and leaves the writing to a thread; a
 * second, internal pipe lets the destructor call that thread off while it still waits for a
 * reader. Descriptors that are not open are held as -1, which is how the shared clean-up knows
 * what is left to close.
 */
#include "socket_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Takes its reason from errno, so callers that clean up first save errno and put it back, as close
// may change it.
[[noreturn]] void fail(const std::string& doing) {
    throw std::runtime_error("cannot " + doing + ": " + std::strerror(errno));
}

// Resetting the descriptor makes a second call do nothing, so the destructor can go over all of
// them whatever the thread has closed already.
void close_if_open(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool make_socket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with the 108 bytes Linux has here, 107
    // characters still fit.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // bind creates the file itself, so it fails, and false is returned, when something already
    // exists at `path`.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

PseudoTerminal::PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0) fail("open a pseudo-terminal");
    // The terminal end can be opened only after grantpt and unlockpt have succeeded.
    const char* name =
        ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 ? ::ptsname(master_) : nullptr;
    if (name == nullptr) {
        const int error = errno;
        ::close(master_);
        errno = error;
        fail("unlock a pseudo-terminal");
    }
    // Copied at once, since ptsname may return a buffer that its next call overwrites.
    path_ = name;
}

PseudoTerminal::~PseudoTerminal() { ::close(master_); }

PipeFeeder::PipeFeeder(std::string content) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("make a pipe");
    held_reader_ = ends[0];
    writer_ = ends[1];
    path_ = "/dev/fd/" + std::to_string(ends[0]);
    start(std::move(content));
}

PipeFeeder::PipeFeeder(const std::string& fifo, std::string content, Start start_when)
    : path_(fifo) {
    // The reader held first lets the writer's open return at once, and the writer is counted
    // before anyone else opens the FIFO, so no reader finds it without a writer.
    held_reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (held_reader_ < 0) fail("open FIFO '" + fifo + "' for reading");
    writer_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer_ < 0) {
        // A constructor that throws gets no destructor call, so what is open so far is closed by
        // hand.
        close_if_open(held_reader_);
        fail("open FIFO '" + fifo + "' for writing");
    }
    if (start_when == Start::after_reader_opens) {
        // Watched after this feeder's own opens, so that only another's open is told.
        opened_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (opened_ < 0 || ::inotify_add_watch(opened_, fifo.c_str(), IN_OPEN) < 0) {
            const int error = errno;
            close_if_open(opened_);
            close_if_open(writer_);
            close_if_open(held_reader_);
            errno = error;
            fail("watch FIFO '" + fifo + "'");
        }
    }
    start(std::move(content));
}

void PipeFeeder::start(std::string content) {
    // Made before the thread starts, because the thread may wait on stop_[0] from its first
    // moment.
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        const int error = errno;
        close_if_open(opened_);
        close_if_open(writer_);
        close_if_open(held_reader_);
        errno = error;
        fail("make a pipe");
    }
    thread_ = std::thread([this, content = std::move(content)] {
        // A write to a pipe without readers then fails with EPIPE instead of ending the tests.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        if (opened_ >= 0) {
            // Waits for whichever comes first, another reader's open or the destructor's stop
            // byte.
            pollfd waits[2] = {{opened_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
            }
            // Stop wins when both have happened: the writer is closed without a byte written.
            if ((waits[1].revents & POLLIN) != 0) {
                close_if_open(writer_);
                return;
            }
        }
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            const ssize_t written = ::write(writer_, data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        // Closing here gives the reader its end of file while the feeder itself lives on.
        close_if_open(writer_);
    });
}

// The order matters. The stop byte ends a wait for a reader, closing the held reader ends a
// blocked write, and only then can join return. The thread uses the other descriptors, so they are
// closed after it.
PipeFeeder::~PipeFeeder() {
    if (thread_.joinable()) {
        const char stop = 's';
        while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        // With the last reader gone, a write that waits for room fails.
        close_if_open(held_reader_);
        thread_.join();
    }
    close_if_open(held_reader_);
    close_if_open(writer_);
    close_if_open(opened_);
    close_if_open(stop_[0]);
    close_if_open(stop_[1]);
}
