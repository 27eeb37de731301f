/*
 * Builds the JSON text of a run's records and reads such text back into plain entries. The writers
 * fill an ordered Json value, dump it and, for records laid out over several lines, shift it to
 * the depth at which the caller inserts it; journal records are dumped without layout so that each
 * fills one line. The readers work inside readable, which turns a fault of the JSON library into
 * UnreadableRecord. No state is kept between calls, but the member names and the geometry phrases
 * are an agreement between writers and readers: changing one on one side alone makes earlier
 * records unreadable or loses their verdicts.
 */
#include "json_records.h"

#include <nlohmann/json.hpp>

namespace {

// Members keep the order they are added in, each on a line of its own, so that two records
// compare line by line and only the time lines differ.
using Json = nlohmann::ordered_json;

// With the replace handler a byte sequence that is not UTF-8, as a file path may hold, becomes
// U+FFFD; the library's default would throw in the middle of writing a record. An indent of -1
// puts the whole value on one line.
std::string dump(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// `value` as the record's dump(2) gives it at the depth that `margin`, two spaces a level,
// indents.
std::string value_text(const Json& value, const std::string& margin) {
    // The first line gets no margin because the caller's text precedes it. With a margin of two
    // spaces, {"failed": 0} becomes "{", then the member indented by four spaces, then "}"
    // indented by two.
    const std::string text = dump(value, 2);
    // A JSON string holds no line feed of its own: each one starts a line of the layout.
    std::string indented;
    // The extra eighth is only an estimate of the room for margins; a longer text still grows the
    // string.
    indented.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        indented += c;
        if (c == '\n') indented += margin;
    }
    return indented;
}

Json images_json(const std::vector<ImageEntry>& images) {
    // Starting from an object rather than a default Json makes an empty list come out as {} and
    // not null.
    Json json = Json::object();
    for (const ImageEntry& image : images) {
        if (image.path) {
            json[image.metric] = *image.path;
        } else {
            // The metric stays listed with null, so that a reader can tell "not acquired" from a
            // metric the run did not have.
            json[image.metric] = nullptr;
        }
    }
    return json;
}

Json file_json(const FileEntry& file) {
    return {{"file", file.file}, {"size", file.size}, {"sha256", file.sha256}};
}

Json files_json(const std::vector<FileEntry>& files) {
    Json json = Json::array();
    for (const FileEntry& file : files) json.push_back(file_json(file));
    return json;
}

Json input_json(const InputFile& input) {
    Json record = {{"role", input.role}, {"path", input.path}, {"file", input.file}};
    // A non-empty error means there is no digest to record: size and sha256 stay present as null,
    // and the error member says why.
    if (input.digest.error.empty()) {
        record["size"] = input.digest.size;
        record["sha256"] = input.digest.sha256;
    } else {
        record["size"] = nullptr;
        record["sha256"] = nullptr;
        record["error"] = input.digest.error;
    }
    return record;
}

std::string geometry_field(const GeometryVerdict& verdict) {
    // The order of the tests matters: an image that was not read has no geometry to compare, and a
    // difference means something only once both sides were compared. verdict_of_field parses these
    // exact phrases.
    if (!verdict.evaluated) return "not compared: image not read";
    if (!verdict.compared()) return "not compared: no geometry";
    if (verdict.difference) return "differs: " + *verdict.difference;
    return "same";
}

// The verdict that the geometry field names; none for an image not read, or a field of no
// verdict.
std::optional<GeometryVerdict> verdict_of_field(const std::string& field) {
    GeometryVerdict verdict;
    verdict.evaluated = true;
    if (field == "not compared: no geometry") return verdict;
    // Both remaining phrases imply that the image and the reference had a geometry. The "no
    // geometry" phrase returned above does not tell which side lacked one, so that verdict keeps
    // both flags as constructed.
    verdict.own = verdict.reference = true;
    if (field == "same") return verdict;
    const std::string differs = "differs: ";
    // The size test refuses a bare "differs: " with no text after it. "differs: spacing" gives the
    // difference "spacing".
    if (field.rfind(differs, 0) == 0 && field.size() > differs.size()) {
        verdict.difference = field.substr(differs.size());
        return verdict;
    }
    return std::nullopt;
}

Json verdict_json(const GeometryVerdict& verdict) {
    // Unlike the phrase of geometry_field, this form keeps the flags apart, so verdict_of_json
    // restores the verdict exactly, including which side had no geometry.
    Json json = {
        {"evaluated", verdict.evaluated}, {"own", verdict.own}, {"reference", verdict.reference}};
    if (verdict.difference) {
        json["difference"] = *verdict.difference;
    } else {
        json["difference"] = nullptr;
    }
    return json;
}

GeometryVerdict verdict_of_json(const Json& json) {
    GeometryVerdict verdict;
    // at and get throw for a missing member or a wrong type, so a half-formed verdict never comes
    // back; readable translates the exception.
    verdict.evaluated = json.at("evaluated").get<bool>();
    verdict.own = json.at("own").get<bool>();
    verdict.reference = json.at("reference").get<bool>();
    if (!json.at("difference").is_null())
        verdict.difference = json.at("difference").get<std::string>();
    return verdict;
}

FileEntry recorded_file(const Json& record) {
    FileEntry file;
    file.file = record.at("file").get<std::string>();
    // A null size or sha256, written for an input that could not be read, leaves the field as
    // constructed. A missing member still throws and makes the record unreadable.
    if (record.at("size").is_number_unsigned()) file.size = record.at("size").get<std::uint64_t>();
    if (record.at("sha256").is_string()) file.sha256 = record.at("sha256").get<std::string>();
    return file;
}

std::vector<FileEntry> recorded_files(const Json& list) {
    std::vector<FileEntry> files;
    for (const Json& record : list) files.push_back(recorded_file(record));
    return files;
}

RecordedInput recorded_input(const Json& record) {
    return {record.at("role").get<std::string>(), record.at("path").get<std::string>(),
            recorded_file(record)};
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

void take_key(const Json& subject, RecordedSubject& recorded) {
    recorded.id = subject.at("id").get<std::string>();
    const auto session = subject.find("session");
    // Without a session member the recorded session stays as constructed; the writers leave the
    // member out when the subject has none.
    if (session != subject.end()) recorded.session = session->get<std::string>();
}

// A translation of the JSON library's faults into the records' own.
template <typename Read>
auto readable(const Read& read) -> decltype(read()) {
    // Parse errors, missing members and wrong types all derive from Json::exception. Other
    // exceptions, such as std::bad_alloc or one thrown by a caller's callback, pass through
    // unchanged.
    try {
        return read();
    } catch (const Json::exception&) {
        throw UnreadableRecord{};
    }
}

}  // namespace

std::string string_text(const std::string& value) { return dump(Json(value), 2); }

std::string strings_text(const std::vector<std::string>& values, const std::string& margin) {
    return value_text(Json(values), margin);
}

std::string input_record_text(const InputFile& input, const GeometryVerdict* geometry,
                              const std::string& margin) {
    Json record = input_json(input);
    // The verdict is added only when the caller passes one; a null pointer leaves the member out
    // altogether.
    if (geometry) record["geometry"] = geometry_field(*geometry);
    return value_text(record, margin);
}

std::string subject_record_text(const SubjectEntry& of, const std::string& margin) {
    // Members appear in the order of these assignments, so moving a statement changes the layout
    // of the record. Optional parts that are not set are left out, not written as null.
    Json subject = {{"id", of.id}};
    if (of.session) subject["session"] = *of.session;
    if (of.site) subject["site"] = *of.site;
    if (of.columns) {
        Json columns = Json::object();
        for (const auto& column : *of.columns) columns[column.first] = column.second;
        subject["columns"] = std::move(columns);
    }
    if (of.images) {
        subject["images"] = images_json(*of.images);
    } else {
        subject["image"] = of.image;
    }
    subject["status"] = of.status;
    if (of.reason) subject["reason"] = *of.reason;
    if (of.metrics) {
        Json states = Json::object();
        for (const MetricEntry& metric : *of.metrics) {
            Json state;
            state["status"] = metric.status;
            if (metric.reason) state["reason"] = *metric.reason;
            states[metric.metric] = std::move(state);
        }
        subject["metrics"] = std::move(states);
    }
    if (of.resumed) subject["resumed"] = true;
    if (of.tables) subject["tables"] = files_json(*of.tables);
    subject["geometry"] = geometry_field(of.geometry);
    return value_text(subject, margin);
}

std::string summary_text(std::size_t succeeded, std::size_t partly_failed, std::size_t failed,
                         const std::string& margin) {
    Json summary = {{"succeeded", succeeded}};
    // Left out when zero: 5 succeeded, 0 partly failed and 1 failed give only succeeded 5 and
    // failed 1.
    if (partly_failed > 0) summary["partly_failed"] = partly_failed;
    summary["failed"] = failed;
    return value_text(summary, margin);
}

std::string journal_head_line(const std::vector<InputFile>& inputs,
                              const std::vector<std::string>& metrics) {
    Json records = Json::array();
    for (const InputFile& input : inputs) records.push_back(input_json(input));
    const Json head = {{"journal", "skelvane_cohort_exe"},
                       {"version", SKELVANE_VERSION},
                       {"inputs", std::move(records)},
                       {"metrics", metrics}};
    // Line feeds inside strings are escaped in JSON, so the one added here is the only one and the
    // journal can be read line by line.
    return dump(head, -1) + "\n";
}

std::string journal_line(const JournalEntry& subject) {
    Json image_files = Json::array();
    for (const InputFile& input : subject.image_files) {
        // Size and sha256 are written as the digest holds them, with any error beside them, where
        // input_json would write null.
        Json record = file_json({input.file, input.digest.size, input.digest.sha256});
        record["path"] = input.path;
        if (!input.digest.error.empty()) record["error"] = input.digest.error;
        image_files.push_back(std::move(record));
    }
    Json line = {{"id", subject.id}};
    if (!subject.session.empty()) line["session"] = subject.session;
    line["images"] = images_json(subject.images);
    line["image_files"] = std::move(image_files);
    line["tables"] = files_json(subject.tables);
    line["geometry"] = geometry_field(subject.geometry);
    // The phrase in geometry is for reading; read_journal_subject takes the verdict from this
    // member only.
    line["geometry_verdict"] = verdict_json(subject.geometry);
    return dump(line, -1) + "\n";
}

std::string listing_text(const std::vector<std::string>& metrics, bool from_table,
                         const std::vector<std::string>& carried,
                         const std::vector<ListingEntry>& subjects) {
    Json records = Json::array();
    for (const ListingEntry& subject : subjects) {
        Json record = {{"id", subject.id}};
        if (subject.session) record["session"] = *subject.session;
        if (subject.site) record["site"] = *subject.site;
        Json cells = Json::object();
        for (const auto& cell : subject.carried) cells[cell.first] = cell.second;
        record["carried"] = std::move(cells);
        record["images"] = images_json(subject.images);
        records.push_back(std::move(record));
    }
    const Json listing = {{"metrics", metrics},
                          {"from_table", from_table},
                          {"carried", carried},
                          {"subjects", std::move(records)}};
    return dump(listing, 2) + "\n";
}

void read_provenance(const std::string& text, const std::string& plain_metric,
                     const std::function<void(const RecordedInput&)>& input,
                     const std::function<void(RecordedSubject&&)>& subject) {
    // The callbacks run while the text is still being parsed, so they may already have received
    // inputs and subjects when a later fault throws UnreadableRecord. A caller must discard what
    // it was given in that case.
    readable([&] {
        std::string member;  // the record's member being parsed
        // Each input and each subject is given as soon as it is parsed and dropped from the
        // parsed record, which would otherwise hold many times the size of the text.
        const auto take = [&](int depth, Json::parse_event_t event, Json& parsed) {
            // Depth 1 keys are those of the outermost object. Keys inside an input or a subject
            // lie deeper and leave member unchanged.
            if (depth == 1 && event == Json::parse_event_t::key) {
                member = parsed.get<std::string>();
            }
            // An object that ends at depth 2 is a whole element of a top-level array. The objects
            // nested in a subject, such as its images or tables, end deeper and are kept until the
            // subject itself is complete.
            if (depth != 2 || event != Json::parse_event_t::object_end) return true;
            if (member == "inputs") {
                input(recorded_input(parsed));
                // Returning false makes the parser drop the element, so the array stays in the
                // record but empty.
                return false;
            }
            if (member != "subjects") return true;
            RecordedSubject recorded;
            take_key(parsed, recorded);
            if (parsed.contains("images")) {
                recorded.images = recorded_images(parsed.at("images"));
            } else {
                // A record with a single image names no metric, so the caller's plain_metric
                // stands in as its key, giving both shapes the same list of metric and path.
                recorded.images.emplace_back(plain_metric, parsed.at("image").get<std::string>());
            }
            // "partly failed" counts as not succeeded, just as "failed" does.
            recorded.succeeded = parsed.at("status") == "succeeded";
            if (parsed.contains("tables")) recorded.tables = recorded_files(parsed.at("tables"));
            const auto geometry = parsed.find("geometry");
            // A geometry that is absent or not a string leaves the verdict unset instead of
            // spoiling the whole record.
            if (geometry != parsed.end() && geometry->is_string()) {
                recorded.geometry = verdict_of_field(geometry->get<std::string>());
            }
            subject(std::move(recorded));
            return false;
        };
        const Json record = Json::parse(text, take);
        // A record cut short or of another shape is no record.
        record.at("inputs");
        // Only presence is checked: the arrays are empty by now, their elements having been handed
        // out and dropped.
        record.at("subjects");
    });
}

std::vector<RecordedInput> read_journal_head(const std::string& line) {
    return readable([&] {
        std::vector<RecordedInput> inputs;
        // Unlike a subject's line, a head that does not parse throws, since without the shared
        // inputs there is nothing to compare the earlier run with.
        const Json head = Json::parse(line);
        for (const Json& input : head.at("inputs")) {
            inputs.push_back(recorded_input(input));
        }
        return inputs;
    });
}

std::optional<RecordedSubject> read_journal_subject(const std::string& line) {
    return readable([&]() -> std::optional<RecordedSubject> {
        // Parsing without exceptions lets a line cut short, as by a run killed while writing, come
        // back as nullopt. A line that parses but lacks a required member still throws
        // UnreadableRecord.
        const Json subject = Json::parse(line, nullptr, false);
        if (subject.is_discarded()) return std::nullopt;
        RecordedSubject recorded;
        take_key(subject, recorded);
        recorded.images = recorded_images(subject.at("images"));
        recorded.image_files = recorded_files(subject.at("image_files"));
        // Nothing in the line states success: the journal holds a line only for a subject that
        // succeeded.
        recorded.succeeded = true;
        recorded.tables = recorded_files(subject.at("tables"));
        const auto verdict = subject.find("geometry_verdict");
        if (verdict != subject.end() && verdict->is_object()) {
            recorded.geometry = verdict_of_json(*verdict);
        }
        return recorded;
    });
}
