#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What running the subjects tells the user, in the program's words: each member one kind of
// news, given as its facts.
class RunningReport {
  public:
    virtual ~RunningReport() = default;

    // Fewer subjects run at once than `requested` (--jobs): `allowed`, all that the limit of
    // `limit` open descriptors holds.
    virtual void jobs_lowered(int allowed, int requested, std::uint64_t limit) = 0;

    // One more subject is done, `done` of `total` after `elapsed_seconds`, with its `messages`
    // (whole lines, possibly none). Called by one thread at a time, in the order of `done`.
    virtual void subject_done(const std::string& messages, std::size_t done, std::size_t total,
                              double elapsed_seconds) = 0;

    // No subject is reported after this; `done` were.
    virtual void progress_finished(std::size_t done) = 0;

    // The image library's lines about the skeleton and the atlas (each ended by a line feed,
    // possibly none), told once the progress is finished.
    virtual void image_warnings(const std::string& lines) = 0;
};
