// provenance.json for a run of fixed facts, member by member as a JSON parser reads it, its
// strings, and its times.
#include "records/provenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/run_journal.h"
#include "records/utc_time.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;
using Json = nlohmann::ordered_json;

// Describes a file that was read: its digest gets a size and no error. The checksum is one digit
// repeated 64 times, so '1' matches h1 in the expected record, and a checksum put on the wrong
// entry shows at once. path and file may differ, as for sk and sk.nii.gz.
InputFile read_input(const std::string& role, const std::string& path, const std::string& file,
                     std::uint64_t size, char digit) {
    FileDigest digest;
    digest.size = size;
    digest.sha256 = std::string(64, digit);
    return {role, path, file, digest};
}

TEST(ProvenanceText, HoldsEveryMemberInItsOrder) {
    RunRecord run;
    run.command_line = {"skelvane_cohort_exe", "--lut",    "lut.txt",
                        "--subjects",          "list.txt", "b\"q"};
    // The 700 ms must be dropped, not rounded: 02:10:05.7 is written as 02:10:05, and the end 64
    // seconds later as 02:11:09.
    run.started = system_clock::time_point(seconds(1797905405) + milliseconds(700));
    run.finished = run.started + seconds(64);
    // The atlas size of 0 must come out as the number 0, while the unread file further down has
    // null.
    run.shared_inputs = {read_input("look-up table", "lut.txt", "lut.txt", 1932, '1'),
                         read_input("skeleton", "sk", "sk.nii.gz", 584087, '2'),
                         read_input("atlas", "at.nii", "at.nii", 0, '3'),
                         read_input("subject list", "list.txt", "list.txt", 7, '4')};
    // All three flags true and no difference set reads as "same". Of the inputs expected below,
    // the atlas alone carries a geometry member.
    run.atlas_geometry.evaluated = run.atlas_geometry.own = true;
    run.atlas_geometry.reference = true;
    const std::vector<Subject> subjects{{{"a.hdr"}, "a"}, {{"b\"q"}, "b\"q"}};
    std::vector<SubjectOutcome> outcomes(2);
    outcomes[0].status = SubjectStatus::succeeded;
    // own is not set here, so the expected text is "not compared: no geometry", although the
    // verdict was evaluated and there is a reference.
    outcomes[0].geometry.evaluated = outcomes[0].geometry.reference = true;
    // No member of the expected record holds this text, so the comparison fails if it is written.
    outcomes[0].plan_problems = "left out\n";
    // One image path can stand for two files, a header and its data. Both entries keep the path
    // a.hdr and differ in file.
    outcomes[0].image_files = {read_input("subject image", "a.hdr", "a.hdr", 348, 'a'),
                               read_input("subject image", "a.hdr", "a.img", 96, 'b')};
    outcomes[1].status = SubjectStatus::failed;
    outcomes[1].error = "cannot open image 'b\"q': it is a FIFO";
    // A digest with an error stands for a file that was not read: size and sha256 become null, and
    // an error member follows them.
    InputFile unread{"subject image", "b\"q", "b\"q", {}};
    unread.digest.error = "cannot read subject image 'b\"q': it is a FIFO, not a regular file";
    outcomes[1].image_files = {unread};

    const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), h4(64, '4'), ha(64, 'a'), hb(64, 'b');
    const auto input = [](const char* role, const char* path, const char* file, std::uint64_t size,
                          const std::string& sha256) {
        return Json{
            {"role", role}, {"path", path}, {"file", file}, {"size", size}, {"sha256", sha256}};
    };
    // In nlohmann::json a braced list whose items are all pairs led by a string becomes an object;
    // other lists, such as the command line, become arrays. The inputs are expected as the shared
    // ones first, then the files of each subject in turn.
    const Json expected = {
        {"program", "skelvane_cohort_exe"},
        {"version", SKELVANE_VERSION},
        {"command_line",
         {"skelvane_cohort_exe", "--lut", "lut.txt", "--subjects", "list.txt", "b\"q"}},
        {"started", "2026-12-22T02:10:05Z"},
        {"finished", "2026-12-22T02:11:09Z"},
        {"inputs",
         {input("look-up table", "lut.txt", "lut.txt", 1932, h1),
          input("skeleton", "sk", "sk.nii.gz", 584087, h2),
          {{"role", "atlas"},
           {"path", "at.nii"},
           {"file", "at.nii"},
           {"size", 0},
           {"sha256", h3},
           {"geometry", "same"}},
          input("subject list", "list.txt", "list.txt", 7, h4),
          input("subject image", "a.hdr", "a.hdr", 348, ha),
          input("subject image", "a.hdr", "a.img", 96, hb),
          {{"role", "subject image"},
           {"path", "b\"q"},
           {"file", "b\"q"},
           {"size", nullptr},
           {"sha256", nullptr},
           {"error", "cannot read subject image 'b\"q': it is a FIFO, not a regular file"}}}},
        {"subjects",
         {{{"id", "a"},
           {"image", "a.hdr"},
           {"status", "succeeded"},
           {"geometry", "not compared: no geometry"}},
          {{"id", "b\"q"},
           {"image", "b\"q"},
           {"status", "failed"},
           {"reason", "cannot open image 'b\"q': it is a FIFO"},
           {"geometry", "not compared: image not read"}}}},
        {"summary", {{"succeeded", 1}, {"failed", 1}}}};

    const std::string text = provenance_text(run, subjects, outcomes);
    // ordered_json compares the members of an object in their order.
    EXPECT_EQ(Json::parse(text), expected) << text;
    // Checked on the text itself, because parsing skips white space at the end.
    EXPECT_EQ(text.back(), '\n');
}

// A run whose command line ends with `text`.
RunRecord run_of_one(const std::string& text) {
    RunRecord run;
    run.command_line = {"skelvane_cohort_exe", text};
    run.started = system_clock::time_point(seconds(1797905405));
    run.finished = run.started;
    return run;
}

struct StringCase {
    const char* name;
    // A std::string, since one case holds a NUL byte, at which a C string would end.
    std::string text;
    std::string parsed;  // what a JSON parser reads back
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the name of the case and
// not a dump of its bytes.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class ProvenanceString : public ::testing::TestWithParam<StringCase> {};

// Every string of the record, parsed back, is the text it was given, but for an invalid UTF-8
// sequence, which becomes U+FFFD: a file name is any bytes, JSON text is UTF-8. The parse
// itself fails on any text that is not valid JSON or not valid UTF-8.
TEST_P(ProvenanceString, ParsesBackAsGiven) {
    const StringCase& c = GetParam();
    // The text goes in as argument, role, path, file, id, image and reason, and behind a fixed
    // prefix as the error of the input, so each of these members is checked with each case.
    std::vector<SubjectOutcome> outcomes(1);
    outcomes[0].status = SubjectStatus::failed;
    outcomes[0].error = c.text;
    InputFile unread{c.text, c.text, c.text, {}};
    unread.digest.error = "cannot read " + c.text;  // an empty error would mean a file read
    outcomes[0].image_files = {unread};

    const Json record =
        Json::parse(provenance_text(run_of_one(c.text), {{{c.text}, c.text}}, outcomes));

    EXPECT_EQ(record["command_line"][1], c.parsed);
    for (const char* member : {"role", "path", "file"}) {
        EXPECT_EQ(record["inputs"][0][member], c.parsed) << member;
    }
    EXPECT_EQ(record["inputs"][0]["error"], "cannot read " + c.parsed);
    for (const char* member : {"id", "image", "reason"}) {
        EXPECT_EQ(record["subjects"][0][member], c.parsed) << member;
    }
}

const std::string fffd = "\xEF\xBF\xBD";

// The number of replacements follows how far a sequence was valid. E2 82 is a good start of a
// three-byte character, so it gives one. ED may not be followed by A0, nor F4 by 90, so there the
// lead byte is replaced alone and each continuation byte after it again: three for the surrogate,
// four beyond U+10FFFF. The NUL case passes its length, or the string would stop after the first
// letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProvenanceString,
    ::testing::Values(
        StringCase{"Empty", "", ""},
        StringCase{"PlainPath", "/data/FA/s01_FA.nii.gz", "/data/FA/s01_FA.nii.gz"},
        StringCase{"QuoteAndBackslash", "a\"b\\c", "a\"b\\c"},
        StringCase{"ControlCharacters", std::string("\x01\t\n\r\x1f", 5),
                   std::string("\x01\t\n\r\x1f", 5)},
        StringCase{"NulByte", std::string("a\0b", 3), std::string("a\0b", 3)},
        StringCase{"SpaceSlashAndDel", " /\x7f", " /\x7f"},
        StringCase{"ValidUtf8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA7\xA0\xF4\x8F\xBF\xBF",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA7\xA0\xF4\x8F\xBF\xBF"},
        StringCase{"LoneContinuationByte", "a\x80z", "a" + fffd + "z"},
        StringCase{"Latin1Byte", "caf\xE9.nii", "caf" + fffd + ".nii"},
        // A sequence cut short is one invalid sequence, whatever its length.
        StringCase{"TruncatedAtTheEnd", "x\xE2\x82", "x" + fffd},
        StringCase{"TruncatedBeforeAscii", "\xF0\x9F\xA7z", fffd + "z"},
        // Neither C0 nor E0 80 can start a character, nor can a continuation byte alone.
        StringCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", fffd + fffd + fffd + fffd + fffd},
        StringCase{"Surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        StringCase{"BeyondU10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        StringCase{"NeverALeadByte", "\xF8\xFF", fffd + fffd}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return info.param.name; });

// A subject of a study table: its session, site and covariates, one metric computed, one failed
// and one not acquired, as provenance.json and the run journal record it.
TEST(ProvenanceOfAStudy, RecordsSessionsSitesCovariatesAndEachMetric) {
    RunRecord run;
    run.from_table = true;
    run.metrics = {"FA", "MD", "RD"};
    run.carried = {"session", "site", "age"};
    run.has_sessions = run.has_sites = true;
    // The last list holds the values of the carried columns in their order: session 01, site A,
    // age 34. Session and site get members of their own in the record, so only age is left under
    // columns. The empty third path means there is no RD image, and is written as null.
    Subject subject{{"s1/FA.nii", "s1/MD.nii", ""}, "sub-01", "01", {"01", "A", "34"}};
    std::vector<SubjectOutcome> outcomes(1);
    SubjectOutcome& outcome = outcomes[0];
    outcome.status = SubjectStatus::partial;
    outcome.error = "metric MD: cannot read image 's1/MD.nii': Wrong image format.";
    // Both lists run parallel to run.metrics: FA is computed, MD failed with the second text, RD
    // was not acquired. Only the failed metric gets a reason in the record.
    outcome.metric_states = {MetricState::computed, MetricState::failed, MetricState::not_acquired};
    outcome.metric_errors = {"", "cannot read image 's1/MD.nii': Wrong image format.", ""};

    const Json record = Json::parse(provenance_text(run, {subject}, outcomes));
    const Json expected = {
        {"id", "sub-01"},
        {"session", "01"},
        {"site", "A"},
        {"columns", {{"age", "34"}}},
        {"images", {{"FA", "s1/FA.nii"}, {"MD", "s1/MD.nii"}, {"RD", nullptr}}},
        {"status", "partly failed"},
        {"reason", "metric MD: cannot read image 's1/MD.nii': Wrong image format."},
        {"metrics",
         {{"FA", {{"status", "succeeded"}}},
          {"MD",
           {{"status", "failed"},
            {"reason", "cannot read image 's1/MD.nii': Wrong image format."}}},
          {"RD", {{"status", "not acquired"}}}}},
        {"geometry", "not compared: image not read"}};
    EXPECT_EQ(record["subjects"][0], expected);
    // A partly failed subject is counted apart, in neither succeeded nor failed.
    EXPECT_EQ(record["summary"], Json({{"succeeded", 0}, {"partly_failed", 1}, {"failed", 0}}));

    const Json line = Json::parse(journal_subject_line(run.metrics, subject, outcome));
    EXPECT_EQ(line["session"], "01");
    // The journal must hold the same images object as the record, with null for RD.
    EXPECT_EQ(line["images"], expected["images"]);
}

struct VerdictCase {
    const char* name;
    GeometryVerdict verdict;
    Json data;  // the journal's geometry_verdict
    const char* text;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// Without a difference the optional stays empty, which the journal writes as null.
GeometryVerdict verdict_of(bool evaluated, bool own, bool reference,
                           std::optional<std::string> difference = std::nullopt) {
    GeometryVerdict verdict;
    verdict.evaluated = evaluated;
    verdict.own = own;
    verdict.reference = reference;
    verdict.difference = std::move(difference);
    return verdict;
}

class JournalVerdict : public ::testing::TestWithParam<VerdictCase> {};

// The journal holds a subject's geometry verdict as data, each of its parts a member, beside
// the text that provenance.json shows; resume reads the data back.
TEST_P(JournalVerdict, HoldsEachPartOfTheVerdict) {
    const VerdictCase& c = GetParam();
    SubjectOutcome outcome;
    outcome.status = SubjectStatus::succeeded;
    outcome.geometry = c.verdict;
    const Json line = Json::parse(journal_subject_line({"FA"}, {{"s.nii"}, "s"}, outcome));
    EXPECT_EQ(line["geometry_verdict"], c.data);
    EXPECT_EQ(line["geometry"], c.text);
}

// NotRead has own false as well, yet its text speaks of the unread image: evaluated is decisive
// before own is looked at. OwnNone differs from Same in own alone, and Differs only in having a
// difference, which is then appended to the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalVerdict,
    testing::Values(
        VerdictCase{
            "Same",
            verdict_of(true, true, true),
            {{"evaluated", true}, {"own", true}, {"reference", true}, {"difference", nullptr}},
            "same"},
        VerdictCase{"Differs",
                    verdict_of(true, true, true, "voxel size 2 mm, not 1 mm"),
                    {{"evaluated", true},
                     {"own", true},
                     {"reference", true},
                     {"difference", "voxel size 2 mm, not 1 mm"}},
                    "differs: voxel size 2 mm, not 1 mm"},
        VerdictCase{
            "OwnNone",
            verdict_of(true, false, true),
            {{"evaluated", true}, {"own", false}, {"reference", true}, {"difference", nullptr}},
            "not compared: no geometry"},
        VerdictCase{
            "NotRead",
            verdict_of(false, false, false),
            {{"evaluated", false}, {"own", false}, {"reference", false}, {"difference", nullptr}},
            "not compared: image not read"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// A study run whose record holds every kind of member: sessions, sites and covariates, a
// subject that succeeded with tables, one resumed, one partly failed, one that failed before
// any image was read (no image files), and a file name that is no valid UTF-8.
struct StudyRun {
    // Entries of subjects and outcomes belong together by index, so both lists must keep the same
    // length and order.
    RunRecord run;
    std::vector<Subject> subjects;
    std::vector<SubjectOutcome> outcomes;
};

// Gives all outcomes the same full success first and then changes single ones by index. The
// changes must stay after the loop, which would overwrite the status, metric states and errors set
// before it.
StudyRun study_run() {
    StudyRun study;
    RunRecord& run = study.run;
    run = run_of_one("--resume");
    run.from_table = true;
    run.metrics = {"FA", "MD"};
    run.carried = {"session", "site", "age"};
    run.has_sessions = run.has_sites = true;
    run.shared_inputs = {read_input("look-up table", "lut.txt", "lut.txt", 12, '1'),
                         read_input("atlas", "at.nii", "at.nii", 0, '3')};
    // In sub-02 the byte E9 would start a three-byte UTF-8 character but is followed by a dot, so
    // it must be replaced in the record. Its age is empty too, and sub-03 has no MD image.
    study.subjects = {{{"s1/FA.nii", "s1/MD.nii"}, "sub-01", "01", {"01", "A", "34"}},
                      {{"s2/FA\xE9.nii", "s2/MD.nii"}, "sub-02", "01", {"01", "B", ""}},
                      {{"s3/FA.nii", ""}, "sub-03", "02", {"02", "A", "51"}},
                      {{"s4/FA.nii", "s4/MD.nii"}, "sub-04", "01", {"01", "C", "29"}}};
    study.outcomes.resize(4);
    for (SubjectOutcome& outcome : study.outcomes) {
        outcome.status = SubjectStatus::succeeded;
        outcome.metric_states = {MetricState::computed, MetricState::computed};
        outcome.metric_errors = {"", ""};
        outcome.geometry.evaluated = outcome.geometry.own = outcome.geometry.reference = true;
        // Only the digest is used here, so role, path and file are left blank.
        outcome.tables = {{"out/FA/t.csv", read_input("", "", "", 80, 'c').digest},
                          {"out/FA/c.csv", read_input("", "", "", 90, 'd').digest}};
        outcome.warnings = "a warning\n";
    }
    study.outcomes[0].image_files = {read_input("subject image", "s1/FA.nii", "s1/FA.nii", 9, 'a'),
                                     read_input("subject image", "s1/MD.nii", "s1/MD.nii", 9, 'b')};
    study.outcomes[1].resumed = true;
    study.outcomes[1].image_files = {
        read_input("subject image", "s2/FA\xE9.nii", "s2/FA\xE9.nii", 7, 'e')};
    study.outcomes[2].status = SubjectStatus::partial;
    study.outcomes[2].error = "metric FA: cannot read image 's3/FA.nii': Wrong image format.";
    // MD is not acquired, in keeping with the empty second path of sub-03.
    study.outcomes[2].metric_states = {MetricState::failed, MetricState::not_acquired};
    study.outcomes[2].metric_errors = {"cannot read image 's3/FA.nii': Wrong image format.", ""};
    study.outcomes[2].geometry.difference = "the voxel sizes";
    // Drops all that the loop set, so the tables, warnings and metric states are gone and only the
    // error is filled in again.
    study.outcomes[3] = SubjectOutcome();
    study.outcomes[3].error = "cannot open image 's4/FA.nii': No such file or directory";
    return study;
}

// The record is laid out as the whole document's dump is, to the byte: written a piece at a
// time, it reads back and dumps again to the same bytes.
TEST(ProvenanceText, IsLaidOutAsTheWholeDocumentIsDumped) {
    const StudyRun study = study_run();
    std::vector<std::string> pieces;
    provenance_pieces(study.run, study.subjects, study.outcomes,
                      [&](const std::string& piece) { pieces.push_back(piece); });
    std::string text;
    for (const std::string& piece : pieces) text += piece;

    EXPECT_EQ(text, provenance_text(study.run, study.subjects, study.outcomes));
    // Parsing into ordered_json keeps the order of the members, so the second dump can match byte
    // for byte; plain nlohmann::json would sort the keys.
    EXPECT_EQ(text, Json::parse(text).dump(2) + "\n");
    // With four subjects and two shared inputs at least seven pieces are required, so a record
    // handed over as one string fails.
    EXPECT_GT(pieces.size(), study.subjects.size() + study.run.shared_inputs.size());
    EXPECT_NE(text.find("s2/FA" + std::string("\xEF\xBF\xBD") + ".nii"), std::string::npos);
}

// Records kept outside the outcomes, in a file without a name in the output folder or, where
// none can be made (a folder that is not there), in memory, give the same record and each
// metric's values, and leave each outcome its status, its metrics' states and its geometry
// only.
TEST(SubjectRecords, GiveTheRecordAndTheValuesTheOutcomesGave) {
    const TempFolder folder("records");
    for (const std::string& out_dir : {folder.path(), folder.path() + "/missing"}) {
        // Built anew for each folder, because keep empties much of the outcomes.
        StudyRun study = study_run();
        // Taken while the outcomes still hold their texts, as keep removes them. The values are
        // set only afterwards, so the record must come out the same with them as without.
        const std::string expected = provenance_text(study.run, study.subjects, study.outcomes);
        // One entry for each metric, FA then MD, with its averages and its voxel counts. They are
        // compared below without a tolerance, so a small number such as 1e-7f must come back
        // unrounded.
        const std::vector<CombinedValues> first = {{{0.5f, -1.25f}, {3, 40}}, {{2.5f, 0}, {1, 7}}};
        const std::vector<CombinedValues> last = {{{1e-7f, 9}, {12, 0}}, {{-0.0f, 6}, {2, 5}}};
        study.outcomes[0].values = first;
        study.outcomes[1].values = last;
        // Lives until the end of the pass, so the folder is looked at while the records are still
        // held: a file with a name that is removed only on destruction would be found.
        SubjectRecords records(out_dir, study.run);
        // In another order than the subjects', as subjects end.
        for (const std::size_t i : {2, 0, 3, 1}) records.keep(study.subjects[i], study.outcomes[i]);

        std::string text;
        // The outcomes are stripped by now, so the texts missing from them have to come from
        // records, passed as the last argument.
        provenance_pieces(
            study.run, study.subjects, study.outcomes,
            [&](const std::string& piece) { text += piece; }, &records);

        EXPECT_EQ(text, expected) << out_dir;
        for (const SubjectOutcome& outcome : study.outcomes) {
            EXPECT_TRUE(outcome.tables.empty() && outcome.image_files.empty() &&
                        outcome.error.empty() && outcome.metric_errors.empty() &&
                        outcome.warnings.empty());
        }
        EXPECT_EQ(study.outcomes[2].status, SubjectStatus::partial);
        EXPECT_EQ(study.outcomes[2].metric_states[1], MetricState::not_acquired);
        for (const std::size_t metric : {0, 1}) {
            // Only the first two subjects were given values. The lookup takes the outcome and a
            // metric but no subject index, so the outcome must lead to its own record even though
            // subjects were kept in the order 2, 0, 3, 1.
            for (const auto& [i, given] : {std::make_pair(0, &first), std::make_pair(1, &last)}) {
                const CombinedValues kept = records.values(study.outcomes[i], metric);
                EXPECT_EQ(kept.averages, (*given)[metric].averages) << i << " " << metric;
                EXPECT_EQ(kept.voxel_counts, (*given)[metric].voxel_counts) << i << " " << metric;
                // Reading the values back must not fill the outcome again.
                EXPECT_TRUE(study.outcomes[i].values.empty());
            }
        }
        EXPECT_TRUE(study.outcomes[1].resumed);
        // The file has no name: nothing is left in the folder.
        EXPECT_TRUE(folder_entries(folder.path()).empty());
    }
}

struct TimeCase {
    const char* name;
    system_clock::duration since_epoch;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class UtcTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTest, IsIso8601ToTheSecond) {
    EXPECT_EQ(utc_time_text(system_clock::time_point(GetParam().since_epoch)), GetParam().text);
}

// Fractions are always cut toward the past. 951868799.999 s stays in the last second of 29
// February 2000 and does not round up to 1 March. One millisecond before the epoch becomes second
// -1, 23:59:59 of the day before; cutting toward zero would give 1970-01-01T00:00:00Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimeTest,
    ::testing::Values(TimeCase{"Epoch", seconds(0), "1970-01-01T00:00:00Z"},
                      TimeCase{"LeapDayLastMoment", seconds(951868799) + milliseconds(999),
                               "2000-02-29T23:59:59Z"},
                      TimeCase{"Example", seconds(1797905405), "2026-12-22T02:10:05Z"},
                      TimeCase{"BeforeTheEpochTruncatesDownward", -milliseconds(1),
                               "1969-12-31T23:59:59Z"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

}  // namespace
