#pragma once

#include <cstddef>
#include <string>

// What a cohort run tells the user beside its subjects' progress (RunningReport), in the
// program's words: each member one kind of news, given as its facts.
class CohortReport {
  public:
    virtual ~CohortReport() = default;

    // --resume took `taken` of `total` subjects from the record at `source`.
    virtual void resumed(const std::string& source, std::size_t taken, std::size_t total) = 0;
    // --resume took nothing: the record is not trusted, for `reason` (one line).
    virtual void record_untrusted(const std::string& reason) = 0;
    // --resume took nothing: the output folder `folder` holds no record of an earlier run.
    virtual void nothing_to_resume(const std::string& folder) = 0;
    // --resume took nothing: `input` ("the look-up table 'x'") is not what the earlier run in
    // `source` read.
    virtual void input_changed(const std::string& input, const std::string& source) = 0;

    // `images` (at least 1) were read but their geometry could not be compared with the
    // skeleton's, since one of them holds none.
    virtual void images_not_compared(std::size_t images) = 0;

    // The journal missed a subject for `failure`, so that a run killed meanwhile could not have
    // been resumed.
    virtual void journal_incomplete(const std::string& failure) = 0;

    // The journal could not be removed, for `failure`.
    virtual void journal_left(const std::string& failure) = 0;

    // What became of the subjects: those that succeeded, partly failed and failed.
    virtual void summary(std::size_t succeeded, std::size_t partly_failed, std::size_t failed) = 0;
};
