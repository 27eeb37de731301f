#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest/input_files.h"
#include "image/geometry.h"

// The JSON text of the run's records, written and read here alone, so that the JSON library is
// compiled once. Every string is UTF-8 in the text: a byte sequence that is not becomes U+FFFD.
//
// The records' fields. "?" marks a member that may be left out; members keep this order.
//
//   input (an element of provenance.json's inputs and of the journal's first line):
//     role      string   "look-up table", "skeleton", "atlas", "subject list", "subject image"
//     path      string   as the command line or the subject list gives it
//     file      string   the file read for it
//     size      integer  its bytes; null when it could not be read
//     sha256    string   64 hexadecimal digits; null when it could not be read
//     error?    string   why it could not be read
//     geometry? string   the atlas's geometry field (below), in provenance.json alone
//   file (a table, or a subject's image file in the journal):
//     file, size, sha256 as an input's; the journal's image files add path and error?
//   geometry  string   "same", "differs: <difference>", "not compared: no geometry",
//                      "not compared: image not read"; read back as the verdict it names
//   geometry_verdict (the journal's, the verdict as data):
//     evaluated bool, own bool, reference bool, difference string or null
//
//   provenance.json, one object: program, version, command_line (strings), metrics? (strings,
//   from a subject table), started, finished (UTC, ISO 8601), inputs (input), subjects, summary
//   (succeeded, partly_failed?, failed).
//   subject of provenance.json: id, session?, site?, columns? (object of strings), images
//   (object of metric to path or null; from a subject table) or image (string), status
//   ("succeeded", "partly failed", "failed"), reason?, metrics? (object of metric to {status:
//   "succeeded", "failed" or "not acquired", reason?}), resumed? (true), tables? (file),
//   geometry.
//
//   journal, one object per line: first {journal: "skelvane_cohort_exe", version, inputs
//   (input), metrics (strings)}; then for each subject that succeeded {id, session?, images,
//   image_files (file), tables (file), geometry, geometry_verdict}.
//
//   listing (--list-subjects json): {metrics, from_table, carried (strings), subjects: {id,
//   session?, site?, carried (object of strings), images}}.

// A subject's image of one metric; none for a metric not acquired.
struct ImageEntry {
    std::string metric;
    std::optional<std::string> path;
};

struct FileEntry {
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const FileEntry& other) const {
        return file == other.file && size == other.size && sha256 == other.sha256;
    }
};

struct MetricEntry {
    std::string metric;
    std::string status;
    std::optional<std::string> reason;
};

// A subject of provenance.json.
struct SubjectEntry {
    std::string id;
    std::optional<std::string> session;
    std::optional<std::string> site;
    std::optional<std::vector<std::pair<std::string, std::string>>> columns;
    std::optional<std::vector<ImageEntry>> images;  // from a subject table
    std::string image;                              // otherwise
    std::string status;
    std::optional<std::string> reason;
    std::optional<std::vector<MetricEntry>> metrics;
    bool resumed = false;
    std::optional<std::vector<FileEntry>> tables;
    GeometryVerdict geometry;
};

// A subject of the journal.
struct JournalEntry {
    std::string id;
    std::string session;  // none when empty
    std::vector<ImageEntry> images;
    std::vector<InputFile> image_files;
    std::vector<FileEntry> tables;
    GeometryVerdict geometry;
};

// A subject of the listing.
struct ListingEntry {
    std::string id;
    std::optional<std::string> session;
    std::optional<std::string> site;
    std::vector<std::pair<std::string, std::string>> carried;
    std::vector<ImageEntry> images;
};

// The text of one value as a record that indents two spaces a level gives it at the depth that
// `margin` indents; a top-level value has no margin.
std::string string_text(const std::string& value);
std::string strings_text(const std::vector<std::string>& values, const std::string& margin);
std::string input_record_text(const InputFile& input, const GeometryVerdict* geometry,
                              const std::string& margin);
std::string subject_record_text(const SubjectEntry& subject, const std::string& margin);
std::string summary_text(std::size_t succeeded, std::size_t partly_failed, std::size_t failed,
                         const std::string& margin);

// The journal's lines, each ended by a line feed.
std::string journal_head_line(const std::vector<InputFile>& inputs,
                              const std::vector<std::string>& metrics);
std::string journal_line(const JournalEntry& subject);

// The listing, ended by a line feed.
std::string listing_text(const std::vector<std::string>& metrics, bool from_table,
                         const std::vector<std::string>& carried,
                         const std::vector<ListingEntry>& subjects);

// A record of a run that cannot be read as one: no JSON, or not of its shape.
struct UnreadableRecord {};

// An input or a subject as a record holds it.
struct RecordedInput {
    std::string role;
    std::string path;
    FileEntry file;  // size 0 and sha256 empty when recorded as null
};

struct RecordedSubject {
    std::string id;
    std::string session;                                      // empty when none
    std::vector<std::pair<std::string, std::string>> images;  // metric, path ("": not acquired)
    std::vector<FileEntry> image_files;                       // the journal's alone
    bool succeeded = false;
    std::optional<std::vector<FileEntry>> tables;
    std::optional<GeometryVerdict> geometry;  // none when the record holds no verdict
};

// Reads provenance.json's text, giving each input and then each subject in order as it is
// parsed, so that the record is never held whole; a plain list's subject has the one image of
// `plain_metric`. Throws UnreadableRecord.
void read_provenance(const std::string& text, const std::string& plain_metric,
                     const std::function<void(const RecordedInput&)>& input,
                     const std::function<void(RecordedSubject&&)>& subject);

// The inputs of the journal's first line; the subject of a later one, or none when the line is
// cut (a run killed while writing it). Throw UnreadableRecord.
std::vector<RecordedInput> read_journal_head(const std::string& line);
std::optional<RecordedSubject> read_journal_subject(const std::string& line);
