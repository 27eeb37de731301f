#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/whole_buffers.h"

// Where a stream's raw bytes come from: up to `n_bytes` of them into `into`, 0 at the end of the
// file or when it cannot be read (which the source itself keeps track of).
using ByteSource = std::function<std::size_t(unsigned char* into, std::size_t n_bytes)>;

// The content of a .gz file as zlib's gzread gives it, inflated by ISA-L, which inflates several
// times faster than zlib, as it is read: a piece at a time into the caller's buffer, so that
// neither the compressed file nor its content is held whole, unless the caller asks for whole
// members (inflate_whole), which libdeflate inflates faster still. Members follow each other
// as `cat a.gz b.gz` or bgzip write them and are read as one stream; bytes after a member that
// begin no other member end the content unread, as zlib ends it; a file that does not begin as
// gzip data is its own content. The CRC-32 and the length of every member read to its end are
// verified. A fault is named in zlib's words where zlib names the same fault ("unexpected end
// of file", "incorrect data check", "incorrect length check", "unknown compression method",
// "unknown header flags set", "header crc mismatch", "invalid distance too far back") and in
// ISA-L's otherwise ("invalid deflate block", "invalid deflate code").
class GzipStream {
  public:
    explicit GzipStream(ByteSource source);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Up to `n_bytes` of content, fewer only at its end or on a fault. As zlib's gzread, a
    // read of fewer than 16 KiB inflates the next 16 KiB ahead, so the end of a small file
    // (and any fault there) is met on its first read.
    std::size_t read(unsigned char* into, std::size_t n_bytes);

    // Passes over the next `n_bytes` of content unread; the bytes passed over, fewer only at
    // its end or on a fault.
    std::uint64_t skip(std::uint64_t n_bytes);

    // Members whose content is at most this large may be inflated whole: 64 MiB holds a
    // volume of the 1 mm standard grid (182 x 218 x 182) in float32 and in float64 with room
    // to spare, while a thread keeps its buffers for the next file: at one such buffer per
    // thread a run on 16 cores keeps at most 1 GiB of them, and larger images, rare in this
    // work, are read piece by piece in little memory.
    static constexpr std::uint64_t whole_bound = std::uint64_t{64} << 20;

    // Tells the stream that the content up to byte `content_bytes` is wanted and the file holds
    // `file_bytes`. When both are within whole_bound, the current member's beginning is still
    // at hand and its header does not mark it as packed by the fastest level (XFL 4, which
    // ISA-L streams faster), the rest of the file is read now and its members, from the current one
    // on, are inflated whole by libdeflate into a buffer that the thread keeps for its next
    // stream (kept_buffer.h), as long as they are sound and the content wanted is not yet
    // complete; the content read from then on comes from there, and after that as before.
    // Nothing changes in what is read: a member that will not inflate whole (damaged, cut,
    // too large) is read by streaming, as far as zlib would read it and with its words.
    // With WholeCheck::as_given, a member whose content is all the content wanted from its
    // start on is taken whole before its trailer is checked, and the content's CRC-32 is
    // computed piece by piece as the content is given, while it is in cache for the reader,
    // instead of in a pass of its own over the whole content; once it has all been given, the
    // next read checks the trailer, and where it does not hold, the member is streamed again
    // from its start, unseen, so that the read ends in the fault streaming names there. So the
    // content in place may be unsound until the read after it: for a reader that reads it all
    // and then reads on to the end.
    enum class WholeCheck { before_giving, as_given };
    void inflate_whole(std::uint64_t content_bytes, std::uint64_t file_bytes,
                       WholeCheck check = WholeCheck::before_giving);

    // The next `n_bytes` of content where they lie, passed over, when they lie in one piece in
    // members inflated whole; nothing otherwise (then read them). They are the caller's to
    // change until the next call of the stream.
    unsigned char* content_in_place(std::size_t n_bytes);

    // Why the content could not be read on, once that is so.
    const std::optional<std::string>& fault() const { return fault_; }

  private:
    enum class Mode { look, copy, header, body, trailer, whole, done };

    std::size_t produce(unsigned char* into, std::size_t n_bytes);
    std::size_t produce_copy(unsigned char* into, std::size_t n_bytes);
    std::size_t produce_inflated(unsigned char* into, std::size_t n_bytes);
    std::size_t produce_whole(unsigned char* into, std::size_t n_bytes);
    void look();
    bool read_header();
    bool read_trailer();
    bool refill(std::size_t at_least);
    void check_given_member();
    void fail(const std::string& reason);

    struct Buffers;
    OpenStreamCount counted_;
    ByteSource source_;
    std::unique_ptr<Buffers> buffers_;
    Mode mode_ = Mode::look;
    bool source_ended_ = false;
    bool had_member_ = false;
    std::uint64_t member_bytes_ = 0;  // of content inflated from the current member
    std::uint64_t produced_ = 0;      // of content made, given or not
    std::uint64_t source_bytes_ = 0;  // raw bytes taken from the source
    std::optional<std::string> fault_;
};
