#include "records/resume.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/run_error.h"
#include "common/text_file.h"
#include "image/geometry.h"
#include "json_records.h"
#include "outputs/output_folder.h"
#include "records/run_journal.h"
#include "running/parallel_for.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

namespace {

using RecordedFile = FileEntry;

struct EarlierRun {
    std::string source;                                        // the record's path
    std::vector<std::pair<std::string, RecordedFile>> shared;  // role, file
    // By ID and session.
    std::map<std::pair<std::string, std::string>, RecordedSubject> subjects;
};

bool is_shared_role(const std::string& role) {
    return role == "look-up table" || role == "skeleton" || role == "atlas";
}

// The bytes of a record or a table of the earlier run, which must be the caller's own regular
// file; nothing when no file is there.
std::optional<std::string> record_bytes(const FolderFile& file, const std::string& what) {
    return read_own_record(file.folder, file.name, file.path, what, true);
}

void take_shared(const RecordedInput& input, EarlierRun& run) {
    if (is_shared_role(input.role)) run.shared.emplace_back(input.role, input.file);
}

// The verdict that the earlier run gave the subject, which holds again for the same image
// bytes against the same skeleton; none when the subject must be read again: no verdict on
// record, or a geometry of its own that this run, without --ignore-geometry, refuses.
std::optional<GeometryVerdict> resumed_verdict(const std::optional<GeometryVerdict>& recorded,
                                               bool ignore_geometry) {
    if (!recorded || !recorded->evaluated) return std::nullopt;
    if (!recorded->compared() || !recorded->difference) return recorded;
    if (ignore_geometry && !recorded->difference->empty()) return recorded;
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
// with its own files as they were hashed, however many rows share an image.
std::optional<EarlierRun> from_provenance(const std::string& path, const std::string& text) {
    EarlierRun run;
    run.source = path;
    std::vector<RecordedImageFile> image_files;
    std::size_t next = 0;
    read_provenance(
        text, plain_list_metric,
        [&](const RecordedInput& input) {
            take_shared(input, run);
            if (input.role == "subject image") image_files.push_back({input.path, input.file});
        },
        [&](RecordedSubject&& recorded) {
            for (const auto& image : recorded.images) {
                for (RecordedFile& file : files_hashed_for(image.second, image_files, next)) {
                    recorded.image_files.push_back(std::move(file));
                }
            }
            if (!recorded.succeeded || !recorded.tables) return;
            std::pair<std::string, std::string> key{recorded.id, recorded.session};
            run.subjects[std::move(key)] = std::move(recorded);
        });
    return run;
}

std::optional<EarlierRun> from_journal(const std::string& path, const std::string& text) {
    const std::vector<std::string> lines = text_lines(text);
    if (lines.empty()) return std::nullopt;
    EarlierRun run;
    run.source = path;
    for (const RecordedInput& input : read_journal_head(lines[0])) take_shared(input, run);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::optional<RecordedSubject> recorded = read_journal_subject(lines[k]);
        if (!recorded) continue;
        std::pair<std::string, std::string> key{recorded->id, recorded->session};
        run.subjects[std::move(key)] = std::move(*recorded);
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
    } catch (const UnreadableRecord&) {
    } catch (const RunError& error) {
        refusal = error.what();
    }
    return std::nullopt;
}

// The first shared input that differs from the earlier run's, or empty.
std::string changed_shared_input(const EarlierRun& run, const std::vector<InputFile>& inputs) {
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
    if (recorded.tables->size() != 2 * taken) return std::nullopt;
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
            const RecordedFile& table = (*recorded.tables)[2 * recorded_pair + kind];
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
        resumption.note = {ResumeNote::Kind::untrusted, "", refusal, 0, count};
        return resumption;
    }
    if (!run) {
        resumption.note = {ResumeNote::Kind::no_record, out_dir.path, "", 0, count};
        return resumption;
    }
    const std::string changed = changed_shared_input(*run, shared_inputs);
    if (!changed.empty()) {
        resumption.note = {ResumeNote::Kind::changed, run->source, changed, 0, count};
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
    resumption.note = {ResumeNote::Kind::resumed, run->source, "", taken, count};
    return resumption;
}
