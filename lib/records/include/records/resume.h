#pragma once

#include <string>
#include <vector>

#include "common/table_file.h"
#include "digest/input_files.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"
#include "tracts/combined_layout.h"

// What became of the resumption, as its facts, for the program to tell.
struct ResumeNote {
    enum class Kind {
        resumed,    // `taken` of `total` subjects taken from the record at `source`
        untrusted,  // nothing resumed: the record is not trusted, for `reason`
        no_record,  // nothing resumed: the output folder `source` holds no record
        changed,    // nothing resumed: `reason` ("the look-up table 'x'") is not what the
                    // earlier run in `source` read
    };
    Kind kind = Kind::no_record;
    std::string source;
    std::string reason;
    std::size_t taken = 0;
    std::size_t total = 0;
};

// What a run resumes of an earlier one in its output folder.
struct Resumption {
    // One per subject of the cohort: resumed ones succeeded, with resumed set, their tables as
    // recorded, their combined values read back from their combined tables and their images'
    // files hashed; the others, with resumed unset, are to be run.
    std::vector<SubjectOutcome> outcomes;
    // The journal lines of the resumed subjects (journal_subject_line).
    std::string journal_lines;
    ResumeNote note;  // what was resumed and why
};

// Takes from the earlier run recorded in `out_dir` (provenance.json, or the journal of a run
// that did not end) every subject of `cohort` (an ID in a session) that it recorded as
// succeeded with the same images of the same metrics (the same ones not acquired), whose
// images' files still have the sizes and SHA-256 recorded, and whose tables in
// `metric_folders` (one per metric) are all there with the recorded sizes and SHA-256. Nothing is
// taken when the record's look-up table, skeleton or atlas differ from `shared_inputs` in path,
// size or SHA-256, or when there is no record; the note says so. A subject is read again when the
// record holds no geometry verdict for it, or one of another geometry and `ignore_geometry` is off
// (this run refuses such a subject); a resumed subject keeps its recorded verdict. A record that
// cannot be parsed is no record. The records and the tables are read through their folders'
// descriptors (read_own_record): one that is not a regular file of the caller's own (a FIFO, a
// device, a link, another user's file) is not trusted and never waited for: nothing is resumed from
// such a record, and the note names it and why; a subject whose table is such a file is read again.
// Reads only; never throws RunError for the earlier run's files. Subjects are matched on `jobs`
// threads (parallel_for), each against its own recorded image files and tables.
Resumption resume_earlier_run(const TableFolder& out_dir, const CohortSubjects& cohort,
                              const std::vector<TableFolder>& metric_folders,
                              const std::vector<InputFile>& shared_inputs,
                              const CombinedLayout& layout, bool ignore_geometry, int jobs);
