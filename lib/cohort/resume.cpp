#include "cohort/resume.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "cohort/output_folder.h"
#include "cohort/parallel_for.h"
#include "cohort/run_journal.h"
#include "common/run_error.h"
#include "common/text_file.h"
#include "image/geometry.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

namespace {

using Json = nlohmann::ordered_json;

// One file as the record lists it. Equality takes name, size and hash together, so the same bytes
// under another name do not match.
struct RecordedFile {
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const RecordedFile& other) const {
        return file == other.file && size == other.size && sha256 == other.sha256;
    }
};

// The order of these lists matters: resumed_subject compares images, files and tables with the
// present run position by position.
struct RecordedSubject {
    std::vector<std::pair<std::string, std::string>> images;  // metric, path
    std::vector<RecordedFile> image_files;
    std::vector<RecordedFile> tables;
    std::string geometry;  // its verdict's text, empty when the record holds none
};

struct EarlierRun {
    std::string source;                                        // the record's path
    std::vector<std::pair<std::string, RecordedFile>> shared;  // role, file
    // By ID and session.
    std::map<std::pair<std::string, std::string>, RecordedSubject> subjects;
};

std::pair<std::string, std::string> subject_key(const Json& subject) {
    const auto session = subject.find("session");
    return {subject.at("id").get<std::string>(),
            session != subject.end() ? session->get<std::string>() : ""};
}

// Both the recorded and the present inputs pass through this filter, so an input of another role
// cannot shift the positions that changed_shared_input compares.
bool is_shared_role(const std::string& role) {
    return role == "look-up table" || role == "skeleton" || role == "atlas";
}

// A missing member throws a Json exception, which discards the whole record in earlier_run. A null
// size or sha256 is accepted and leaves 0 or an empty text.
RecordedFile recorded_file(const Json& record) {
    RecordedFile file;
    file.file = record.at("file").get<std::string>();
    if (record.at("size").is_number_unsigned()) file.size = record.at("size").get<std::uint64_t>();
    if (record.at("sha256").is_string()) file.sha256 = record.at("sha256").get<std::string>();
    return file;
}

std::vector<RecordedFile> recorded_files(const Json& list) {
    std::vector<RecordedFile> files;
    for (const Json& record : list) files.push_back(recorded_file(record));
    return files;
}

// The bytes of a record or a table of the earlier run, which must be the caller's own regular
// file; nothing when no file is there.
std::optional<std::string> record_bytes(const FolderFile& file, const std::string& what) {
    return read_own_record(file.folder, file.name, file.path, what, true);
}

// The subject's image of each metric, in the order recorded.
std::vector<std::pair<std::string, std::string>> recorded_images(const Json& images) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& image : images.items()) {
        // A metric not acquired has no image.
        list.emplace_back(image.key(),
                          image.value().is_null() ? "" : image.value().get<std::string>());
    }
    return list;
}

void take_shared(const Json& inputs, EarlierRun& run) {
    for (const Json& input : inputs) {
        const std::string role = input.at("role").get<std::string>();
        if (is_shared_role(role)) run.shared.emplace_back(role, recorded_file(input));
    }
}

// Empty when the member is absent or no string; resumed_verdict matches no such text, so the
// subject is read again.
std::string recorded_geometry(const Json& subject) {
    const auto geometry = subject.find("geometry");
    return geometry != subject.end() && geometry->is_string() ? geometry->get<std::string>() : "";
}

// The verdict that the earlier run gave the subject, which holds again for the same image
// bytes against the same skeleton; none when the subject must be read again: no verdict on
// record, or a geometry of its own that this run, without --ignore-geometry, refuses.
std::optional<GeometryVerdict> resumed_verdict(const std::string& text, bool ignore_geometry) {
    GeometryVerdict verdict;
    verdict.evaluated = true;
    if (text == "not compared: no geometry") return verdict;
    // Both geometries were there to compare in the verdicts below, unlike in the one returned
    // above.
    verdict.own = verdict.reference = true;
    if (text == "same") return verdict;
    const std::string differs = "differs: ";
    // rfind from position 0 tests the prefix only. "differs: origin" gives the difference
    // "origin", from offset 9; "differs: " with nothing after it gives no verdict.
    if (ignore_geometry && text.rfind(differs, 0) == 0 && text.size() > differs.size()) {
        verdict.difference = text.substr(differs.size());
        return verdict;
    }
    return std::nullopt;
}

// A subject image's file as provenance.json lists it among the inputs.
struct RecordedImageFile {
    std::string image;  // the image's path
    RecordedFile file;
};

// The files hashed for one image: the entries of `files` from `next` on that have its path, up
// to the first file seen again, which starts the next subject's hashing of the same image (an
// image's files are distinct). `next` moves past them.
std::vector<RecordedFile> files_hashed_for(const std::string& image,
                                           const std::vector<RecordedImageFile>& files,
                                           std::size_t& next) {
    std::vector<RecordedFile> hashed;
    for (; next < files.size() && files[next].image == image; ++next) {
        const auto seen = [&](const RecordedFile& other) {
            return other.file == files[next].file.file;
        };
        if (std::any_of(hashed.begin(), hashed.end(), seen)) break;
        hashed.push_back(files[next].file);
    }
    return hashed;
}

// provenance.json lists the subjects' image files after the shared inputs, each subject's in
// turn in subject order, one image after another in metric order; so each subject is matched
// with its own files as they were hashed, however many rows share an image. Each input and
// each subject is taken as soon as it is parsed and dropped from the parsed record, which
// would otherwise hold many times the size of the text.
std::optional<EarlierRun> from_provenance(const std::string& path, const std::string& text) {
    EarlierRun run;
    run.source = path;
    std::vector<RecordedImageFile> image_files;
    std::size_t next = 0;
    std::string member;  // the record's member being parsed
    const auto take = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key) member = parsed.get<std::string>();
        if (depth != 2 || event != Json::parse_event_t::object_end) return true;
        if (member == "inputs") {
            const std::string role = parsed.at("role").get<std::string>();
            if (is_shared_role(role)) run.shared.emplace_back(role, recorded_file(parsed));
            if (role == "subject image") {
                image_files.push_back(
                    {parsed.at("path").get<std::string>(), recorded_file(parsed)});
            }
            return false;
        }
        if (member != "subjects") return true;
        const Json& subject = parsed;
        RecordedSubject recorded;
        if (subject.contains("images")) {
            recorded.images = recorded_images(subject.at("images"));
        } else {
            recorded.images.emplace_back(plain_list_metric, subject.at("image").get<std::string>());
        }
        for (const auto& image : recorded.images) {
            for (RecordedFile& file : files_hashed_for(image.second, image_files, next)) {
                recorded.image_files.push_back(std::move(file));
            }
        }
        if (subject.at("status") != "succeeded" || !subject.contains("tables")) return false;
        recorded.tables = recorded_files(subject.at("tables"));
        recorded.geometry = recorded_geometry(subject);
        run.subjects[subject_key(subject)] = std::move(recorded);
        return false;
    };
    const Json record = Json::parse(text, take);
    // A record cut short or of another shape is no record.
    record.at("inputs");
    record.at("subjects");
    return run;
}

std::optional<EarlierRun> from_journal(const std::string& path, const std::string& text) {
    const std::vector<std::string> lines = text_lines(text);
    if (lines.empty()) return std::nullopt;
    EarlierRun run;
    run.source = path;
    take_shared(Json::parse(lines[0]).at("inputs"), run);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        // A run killed while writing its last line leaves it cut.
        const Json subject = Json::parse(lines[k], nullptr, false);
        if (subject.is_discarded()) continue;
        RecordedSubject recorded;
        recorded.images = recorded_images(subject.at("images"));
        recorded.image_files = recorded_files(subject.at("image_files"));
        recorded.tables = recorded_files(subject.at("tables"));
        recorded.geometry = recorded_geometry(subject);
        run.subjects[subject_key(subject)] = std::move(recorded);
    }
    return run;
}

// The record of the latest run in `out_dir`: provenance.json once a run ended, its journal
// while it has not. Nothing when there is none, or when the record there is not trusted, which
// `refusal` then tells.
std::optional<EarlierRun> earlier_run(const TableFolder& out_dir, std::string& refusal) {
    const FolderFile provenance = out_dir.file(provenance_name);
    const FolderFile journal = out_dir.file(journal_name);
    try {
        if (const std::optional<std::string> text = record_bytes(provenance, "provenance record")) {
            return from_provenance(provenance.path, *text);
        }
        if (const std::optional<std::string> text = record_bytes(journal, "run journal")) {
            return from_journal(journal.path, *text);
        }
    } catch (const Json::exception&) {
    } catch (const RunError& error) {
        refusal = error.what();
    }
    return std::nullopt;
}

// The first shared input that differs from the earlier run's, or empty.
std::string changed_shared_input(const EarlierRun& run, const std::vector<InputFile>& inputs) {
    // Counts the shared inputs matched so far, and so is also the position in run.shared to
    // compare next.
    std::size_t k = 0;
    for (const InputFile& input : inputs) {
        if (!is_shared_role(input.role)) continue;
        // The same bytes are the same input, under whatever path the run was given them.
        if (k >= run.shared.size() || run.shared[k].first != input.role ||
            run.shared[k].second.size != input.digest.size ||
            run.shared[k].second.sha256 != input.digest.sha256 || !input.digest.error.empty()) {
            return "the " + input.role + " '" + input.path + "'";
        }
        ++k;
    }
    // Recorded inputs left over mean this run has fewer: with three recorded and two matched, k is
    // 2 and the set itself is reported. An extra input of this run was already returned by name in
    // the loop.
    return k == run.shared.size() ? "" : "the set of shared inputs";
}

// The subject's outcome from its recorded tables, or none when anything differs.
std::optional<SubjectOutcome> resumed_subject(const RecordedSubject& recorded,
                                              const CohortSubjects& cohort, const Subject& subject,
                                              const std::vector<TableFolder>& metric_folders,
                                              const CombinedLayout& layout, bool ignore_geometry) {
    const std::optional<GeometryVerdict> verdict =
        resumed_verdict(recorded.geometry, ignore_geometry);
    if (!verdict) return std::nullopt;
    const std::size_t metrics = cohort.metrics.size();
    if (recorded.images.size() != metrics) return std::nullopt;
    for (std::size_t metric = 0; metric < metrics; ++metric) {
        if (recorded.images[metric] !=
            std::make_pair(cohort.metrics[metric], metric_image(subject, metric))) {
            return std::nullopt;
        }
    }
    SubjectOutcome outcome;
    std::vector<RecordedFile> image_files;
    std::size_t taken = 0;  // metrics acquired, each with its two tables
    for (std::size_t metric = 0; metric < metrics; ++metric) {
        if (!acquired(subject, metric)) continue;
        ++taken;
        for (InputFile& file :
             hashed_image_inputs("subject image", metric_image(subject, metric))) {
            if (!file.digest.error.empty()) return std::nullopt;
            image_files.push_back({file.file, file.digest.size, file.digest.sha256});
            outcome.image_files.push_back(std::move(file));
        }
    }
    if (image_files != recorded.image_files) return std::nullopt;
    if (recorded.tables.size() != 2 * taken) return std::nullopt;
    outcome.values.resize(metrics);
    outcome.metric_states.resize(metrics, MetricState::not_acquired);
    outcome.metric_errors.resize(metrics);
    for (std::size_t metric = 0, table_pair = 0; metric < metrics; ++metric) {
        if (!acquired(subject, metric)) continue;
        outcome.metric_states[metric] = MetricState::computed;
        const std::size_t recorded_pair = table_pair++;
        const FolderFile files[2] = {roi_table_file(metric_folders[metric], subject),
                                     combined_table_file(metric_folders[metric], subject)};
        const std::string paths[2] = {files[0].path, files[1].path};
        std::string combined_text;
        for (std::size_t kind = 0; kind < 2; ++kind) {
            const RecordedFile& table = recorded.tables[2 * recorded_pair + kind];
            if (table.file != paths[kind]) return std::nullopt;
            std::optional<std::string> read = record_bytes(files[kind], "ROI table");
            if (!read) return std::nullopt;
            std::string bytes = std::move(*read);
            const FileDigest digest = digest_bytes(bytes, paths[kind], "ROI table");
            if (!(table == RecordedFile{paths[kind], digest.size, digest.sha256})) {
                return std::nullopt;
            }
            outcome.tables.push_back({paths[kind], digest});
            combined_text = std::move(bytes);
        }
        // The group tables take the values that give the table's text again, to the byte.
        // Kept for the whole run, so sized to the labels rather than grown by doubling.
        CombinedValues values;
        values.averages.reserve(layout.labels.size());
        values.voxel_counts.reserve(layout.labels.size());
        for (const RoiStat& row : tracts::read_row_stats(combined_text)) {
            values.averages.push_back(row.mean);
            values.voxel_counts.push_back(row.n_voxels);
        }
        if (values.averages.size() != layout.labels.size() ||
            tracts::combined_values_text(layout.labels, values) != combined_text) {
            return std::nullopt;
        }
        outcome.values[metric] = std::move(values);
    }
    outcome.status = SubjectStatus::succeeded;
    outcome.resumed = true;
    outcome.geometry = *verdict;
    return outcome;
}

}  // namespace

Resumption resume_earlier_run(const TableFolder& out_dir, const CohortSubjects& cohort,
                              const std::vector<TableFolder>& metric_folders,
                              const std::vector<InputFile>& shared_inputs,
                              const CombinedLayout& layout, bool ignore_geometry, int jobs) {
    const std::size_t count = cohort.subjects.size();
    Resumption resumption;
    resumption.outcomes.resize(count);
    std::string refusal;
    const std::optional<EarlierRun> run = earlier_run(out_dir, refusal);
    if (!refusal.empty()) {
        resumption.note = "not resuming: " + refusal + "; every subject is read";
        return resumption;
    }
    if (!run) {
        resumption.note = "nothing to resume in '" + out_dir.path +
                          "': it holds no record of an earlier run; every subject is read";
        return resumption;
    }
    const std::string changed = changed_shared_input(*run, shared_inputs);
    if (!changed.empty()) {
        resumption.note = "not resuming: " + changed + " is not what the earlier run in '" +
                          run->source + "' read; every subject is read again";
        return resumption;
    }
    // Each subject is matched apart, against its own recorded files, on `jobs` threads: its
    // images are hashed again, as many times as the full run read them.
    std::vector<std::string> lines(count);
    parallel_for(count, jobs, [&](std::size_t i) {
        const Subject& subject = cohort.subjects[i];
        const auto recorded = run->subjects.find({subject.id, subject.session});
        if (recorded == run->subjects.end()) return;
        try {
            std::optional<SubjectOutcome> outcome = resumed_subject(
                recorded->second, cohort, subject, metric_folders, layout, ignore_geometry);
            if (!outcome) return;
            lines[i] = journal_subject_line(cohort.metrics, subject, *outcome);
            resumption.outcomes[i] = std::move(*outcome);
        } catch (const RunError&) {
        }
    });
    std::size_t taken = 0;
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size();
    resumption.journal_lines.reserve(size);
    for (std::size_t i = 0; i < count; ++i) {
        if (!resumption.outcomes[i].resumed) continue;
        resumption.journal_lines += lines[i];
        std::string().swap(lines[i]);
        ++taken;
    }
    resumption.note = "resuming the run recorded in '" + run->source +
                      "': " + std::to_string(taken) + " of " + std::to_string(count) +
                      (count == 1 ? " subject" : " subjects") + " taken from it, " +
                      std::to_string(count - taken) + " to read";
    return resumption;
}
