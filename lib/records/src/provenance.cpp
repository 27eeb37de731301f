#include "records/provenance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "common/run_error.h"
#include "common/table_file.h"
#include "json_records.h"
#include "outputs/output_folder.h"
#include "records/utc_time.h"
#include "subject_entries.h"

namespace {

const char* const what = "provenance record";

const char* status_text(SubjectStatus status) {
    switch (status) {
        case SubjectStatus::succeeded:
            return "succeeded";
        case SubjectStatus::partial:
            return "partly failed";
        case SubjectStatus::failed:
            break;
    }
    return "failed";
}

// Each metric's status by name: a subject that failed before any metric was tried failed in
// every metric it has, on the subject's reason.
std::vector<MetricEntry> metric_states(const std::vector<std::string>& metrics,
                                       const Subject& subject, const SubjectOutcome& outcome) {
    std::vector<MetricEntry> states;
    for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
        MetricEntry state{metrics[metric], "", std::nullopt};
        if (!acquired(subject, metric)) {
            state.status = "not acquired";
        } else if (metric_computed(outcome, metric)) {
            state.status = "succeeded";
        } else {
            state.status = "failed";
            state.reason =
                outcome.metric_states.empty() ? outcome.error : outcome.metric_errors[metric];
        }
        states.push_back(std::move(state));
    }
    return states;
}

SubjectEntry subject_record(const RunRecord& run, const Subject& of,
                            const SubjectOutcome& outcome) {
    SubjectEntry subject;
    subject.id = of.id;
    if (run.from_table) {
        std::size_t cell = 0;
        if (run.has_sessions) subject.session = of.carried[cell++];
        if (run.has_sites) subject.site = of.carried[cell++];
        if (cell < run.carried.size()) {
            subject.columns.emplace();
            for (; cell < run.carried.size(); ++cell) {
                subject.columns->emplace_back(run.carried[cell], of.carried[cell]);
            }
        }
        subject.images = subject_images(run.metrics, of);
    } else {
        subject.image = metric_image(of, 0);
    }
    subject.status = status_text(outcome.status);
    if (outcome.status != SubjectStatus::succeeded) subject.reason = outcome.error;
    if (run.from_table) subject.metrics = metric_states(run.metrics, of, outcome);
    subject.resumed = outcome.resumed;
    if (!outcome.tables.empty()) subject.tables = table_entries(outcome.tables);
    subject.geometry = outcome.geometry;
    return subject;
}

// The margin of the elements of the record's inputs and subjects, and what parts them.
const char* const element_margin = "    ";
const char* const element_break = ",\n    ";

// A subject's records of its images' files among the inputs, each parted from the one before.
std::string image_input_text(const SubjectOutcome& outcome) {
    std::string text;
    for (const InputFile& input : outcome.image_files) {
        if (!text.empty()) text += element_break;
        text += input_record_text(input, nullptr, element_margin);
    }
    return text;
}

}  // namespace

std::size_t images_not_compared(const GeometryVerdict& atlas,
                                const std::vector<SubjectOutcome>& outcomes) {
    std::size_t count = atlas.evaluated && !atlas.compared() ? 1 : 0;
    for (const SubjectOutcome& outcome : outcomes) {
        if (outcome.geometry.evaluated && !outcome.geometry.compared()) ++count;
    }
    return count;
}

SubjectRecords::SubjectRecords(const TableFolder& out_dir, const RunRecord& run) : run_(run) {
    // Without a name, no other user can reach it, and no run leaves it behind.
    file_.fd = ::openat(out_dir.fd, out_dir.fd == AT_FDCWD ? out_dir.path.c_str() : ".",
                        O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

void SubjectRecords::keep(const Subject& subject, SubjectOutcome& outcome) {
    const std::string inputs = image_input_text(outcome);
    const std::string record =
        subject_record_text(subject_record(run_, subject, outcome), element_margin);
    SubjectOutcome::KeptRecord kept;
    kept.kept = true;
    kept.inputs_size = static_cast<std::uint32_t>(inputs.size());
    kept.subject_size = static_cast<std::uint32_t>(record.size());
    // The values are most of what a subject would otherwise hold to the end of the run: a
    // subject table's four metrics of 65 tracts are 2 KiB a subject.
    std::string numbers;
    for (std::size_t metric = 0; metric < outcome.values.size(); ++metric) {
        if (!metric_computed(outcome, metric)) continue;
        const CombinedValues& values = outcome.values[metric];
        kept.value_count = static_cast<std::uint32_t>(values.averages.size());
        for (const std::vector<float>* part : {&values.averages, &values.voxel_counts}) {
            numbers.append(reinterpret_cast<const char*>(part->data()),
                           part->size() * sizeof(float));
        }
    }
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (file_.fd >= 0 && !file_given_up_) {
            const std::string both = inputs + record + numbers;
            // Written where no other write goes; on a failure the file takes no more, the
            // records from then on are held in memory, and those it holds are still read from
            // it.
            std::size_t done = 0;
            while (done < both.size()) {
                const ssize_t wrote = ::pwrite(file_.fd, both.data() + done, both.size() - done,
                                               static_cast<off_t>(file_size_ + done));
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            if (done == both.size()) {
                kept.in_file = true;
                kept.offset = file_size_;
                file_size_ += both.size();
            } else {
                file_given_up_ = true;
            }
        }
        if (!kept.in_file) {
            kept.offset = memory_.size();
            memory_ += inputs;
            memory_ += record;
            memory_ += numbers;
        }
    }
    outcome.kept_record = kept;
    outcome.error = std::string();
    outcome.warnings = std::string();
    outcome.plan_problems = std::string();
    std::vector<std::string>().swap(outcome.metric_errors);
    std::vector<WrittenTable>().swap(outcome.tables);
    std::vector<InputFile>().swap(outcome.image_files);
    std::vector<CombinedValues>().swap(outcome.values);
}

std::string SubjectRecords::input_text(const SubjectOutcome::KeptRecord& record) const {
    std::string text(record.inputs_size, '\0');
    read_at(record, record.offset, text.data(), text.size());
    return text;
}

std::string SubjectRecords::subject_text(const SubjectOutcome::KeptRecord& record) const {
    std::string text(record.subject_size, '\0');
    read_at(record, record.offset + record.inputs_size, text.data(), text.size());
    return text;
}

CombinedValues SubjectRecords::values(const SubjectOutcome& outcome, std::size_t metric) const {
    const SubjectOutcome::KeptRecord& record = outcome.kept_record;
    std::size_t before = 0;  // metrics computed before `metric`, whose values come first
    for (std::size_t earlier = 0; earlier < metric; ++earlier) {
        before += metric_computed(outcome, earlier) ? 1 : 0;
    }
    const std::size_t part = std::size_t{record.value_count} * sizeof(float);
    std::uint64_t offset =
        record.offset + record.inputs_size + record.subject_size + before * 2 * part;
    CombinedValues values;
    for (std::vector<float>* numbers : {&values.averages, &values.voxel_counts}) {
        numbers->resize(record.value_count);
        read_at(record, offset, reinterpret_cast<char*>(numbers->data()), part);
        offset += part;
    }
    return values;
}

void SubjectRecords::read_at(const SubjectOutcome::KeptRecord& record, std::uint64_t offset,
                             char* bytes, std::size_t size) const {
    if (!record.in_file) {
        memory_.copy(bytes, size, offset);
        return;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(file_.fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            throw RunError("cannot read the subjects' records: " +
                           std::string(got < 0 ? std::strerror(errno) : "the file was cut"));
        }
        done += static_cast<std::size_t>(got);
    }
}

void provenance_pieces(const RunRecord& run, const std::vector<Subject>& subjects,
                       const std::vector<SubjectOutcome>& outcomes,
                       const std::function<void(const std::string&)>& piece,
                       const SubjectRecords* records) {
    // The record is written as the whole document's dump(2) would give it, one member and one
    // element at a time, so that it is never held whole: a cohort of 100,000 subjects would
    // otherwise hold hundreds of megabytes for a few numbers per subject. JSON text must be
    // UTF-8, but a file name is any bytes: an invalid sequence becomes U+FFFD, the replacement
    // character, so the file stays readable by every parser and the altered name shows as
    // altered.
    bool first_member = true;
    const auto member = [&](const std::string& key, const std::string& value_text) {
        piece((first_member ? "{\n  " : ",\n  ") + string_text(key) + ": " + value_text);
        first_member = false;
    };
    // An array member whose elements are given one at a time by `elements`, called with a
    // function that takes each.
    const auto array_member = [&](const std::string& key, const auto& elements) {
        piece((first_member ? "{\n  " : ",\n  ") + string_text(key) + ": [");
        first_member = false;
        bool first_element = true;
        elements([&](const std::string& element) {
            if (element.empty()) return;
            piece((first_element ? "\n    " : element_break) + element);
            first_element = false;
        });
        piece(first_element ? "]" : "\n  ]");
    };

    member("program", string_text("skelvane_cohort_exe"));
    member("version", string_text(SKELVANE_VERSION));
    member("command_line", strings_text(run.command_line, "  "));
    if (run.from_table) member("metrics", strings_text(run.metrics, "  "));
    member("started", string_text(utc_time_text(run.started)));
    member("finished", string_text(utc_time_text(run.finished)));
    array_member("inputs", [&](const auto& element) {
        for (const InputFile& input : run.shared_inputs) {
            const bool atlas = input.role == "atlas";
            element(
                input_record_text(input, atlas ? &run.atlas_geometry : nullptr, element_margin));
        }
        for (const SubjectOutcome& outcome : outcomes) {
            element(outcome.kept_record.kept ? records->input_text(outcome.kept_record)
                                             : image_input_text(outcome));
        }
    });
    array_member("subjects", [&](const auto& element) {
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            const SubjectOutcome& outcome = outcomes[i];
            element(outcome.kept_record.kept
                        ? records->subject_text(outcome.kept_record)
                        : subject_record_text(subject_record(run, subjects[i], outcome),
                                              element_margin));
        }
    });
    std::size_t succeeded = 0;
    std::size_t partial = 0;
    for (const SubjectOutcome& outcome : outcomes) {
        succeeded += outcome.status == SubjectStatus::succeeded ? 1 : 0;
        partial += outcome.status == SubjectStatus::partial ? 1 : 0;
    }
    member("summary",
           summary_text(succeeded, partial, outcomes.size() - succeeded - partial, "  "));
    piece("\n}\n");
}

std::string provenance_text(const RunRecord& run, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes) {
    std::string text;
    provenance_pieces(run, subjects, outcomes, [&](const std::string& piece) { text += piece; });
    return text;
}

void withdraw_provenance(const TableFolder& out_dir) {
    remove_table_file(out_dir.file(provenance_name), what);
}

void write_provenance(const TableFolder& out_dir, const RunRecord& run,
                      const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes, const SubjectRecords* records) {
    replace_table_file_by_pieces(
        out_dir.file(provenance_name),
        [&](const TableSink& sink) { provenance_pieces(run, subjects, outcomes, sink, records); },
        what);
}
