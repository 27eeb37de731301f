#include "common/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "common/regular_file.h"

namespace {

// Standard output through write(2), one write per flush as the C library's stream makes it, but
// keeping the errno of the first write that failed; after it, nothing more is written.
class WatchedOutput : public std::streambuf {
  public:
    WatchedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override {
        if (!flush_buffer()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return flush_buffer() ? 0 : -1; }

  private:
    bool flush_buffer() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        if (error_ == 0 && size > 0) error_ = write_all(STDOUT_FILENO, buffer_, size);
        return error_ == 0;
    }

    char buffer_[4096];
    int error_ = 0;
};

// Lives until the process ends, when standard output is flushed for the last time; so it is
// never destroyed.
WatchedOutput* watched_output = nullptr;

void give_stand_in_if_closed(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    // Opened for reading only, so that a write to it fails as one to a closed descriptor does.
    const int stand_in = ::open("/dev/null", O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
        ::dup2(stand_in, fd);
        ::close(stand_in);
    }
}

}  // namespace

void watch_standard_output(std::ostream& out) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) give_stand_in_if_closed(fd);
    if (watched_output == nullptr) {
        watched_output = new WatchedOutput;
        out.rdbuf(watched_output);
    }
}

int status_after_standard_output(int status, std::ostream& out, std::ostream& errors) {
    out.flush();
    if (status != 0 || watched_output == nullptr || watched_output->error() == 0) return status;
    errors << "cannot write to standard output: " << std::strerror(watched_output->error())
           << std::endl;
    return 1;
}
