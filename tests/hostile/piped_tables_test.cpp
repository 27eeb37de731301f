// Runs the three real programs with one text table each (skelvane_exe's look-up table,
// tractmerge_exe's ROI table, the cohort's look-up table and subject list) given as a pipe:
// through process substitution, as /dev/stdin with the table piped in, and as a FIFO that a
// thread writes into once the program has opened it. Each run must write what the same table in
// a regular file gives and say the same, the pipe's path in place of the file's, and the
// cohort's provenance record must hash the bytes that came through the pipe. Files that give no
// table end in one line, without waiting and without taking more memory than a table may.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "memory_limits.h"
#include "nifti_env.h"
#include "provenance_json.h"
#include "run_program.h"
#include "sha256sum.h"
#include "socket_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Stands for the table's path in a command line.
const std::string table_marker = "@TABLE@";

// The sample dataset with two subjects, an ROI table of the first and a subject list.
struct Sample {
    std::unique_ptr<TempFolder> folder;
    std::string lut, skeleton, atlas, roi_table, subject_list;
    std::vector<std::string> subjects;
};

const Sample* sample = nullptr;

class SampleEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        auto made = std::make_unique<Sample>();
        made->folder = std::make_unique<TempFolder>("piped-sample");
        const std::string data = made->folder->path() + "/data";
        run_or_fail(MAKE_SAMPLE_DATA, {data, "--subjects", "2", "--size", "12", "14", "10"});
        made->lut = data + "/look_up_table.txt";
        made->skeleton = data + "/skeleton.nii.gz";
        made->atlas = data + "/atlas.nii.gz";
        made->subjects = {data + "/subject01_FA.nii.gz", data + "/subject02_FA.nii.gz"};
        run_or_fail(SKELVANE_EXE,
                    {made->lut, made->skeleton, made->atlas, data + "/roi", made->subjects[0]});
        made->roi_table = data + "/roi.csv";
        made->subject_list = data + "/subjects.txt";
        write_file(made->subject_list,
                   "# both subjects\n" + made->subjects[1] + "\n" + made->subjects[0] + "\n");
        sample = made.release();
    }
    void TearDown() override {
        delete sample;
        sample = nullptr;
    }
};

const ::testing::Environment* const sample_environment =
    ::testing::AddGlobalTestEnvironment(new SampleEnvironment);

enum class Input { skelvane_lut, tractmerge_roi_table, cohort_lut, cohort_subject_list };

const char* const input_names[] = {"SkelvaneLookUpTable", "TractmergeRoiTable", "CohortLookUpTable",
                                   "CohortSubjectList"};

void PrintTo(Input input, std::ostream* os) { *os << input_names[static_cast<int>(input)]; }

// How one input is given to its program: the table file, its role in messages, and the
// command line with table_marker where the table goes, every output under `out`.
struct Use {
    std::string program;
    std::string table;
    std::string what;
    std::vector<std::string> args;
    int refused_status;  // when the table is refused
};

Use use_of(Input input, const std::string& out) {
    const Sample& s = *sample;
    const std::vector<std::string> cohort_images = {
        "--skeleton", s.skeleton, "--atlas", s.atlas, "--out", out + "/cohort", "--jobs", "2"};
    switch (input) {
        case Input::skelvane_lut:
            return {SKELVANE_EXE,
                    s.lut,
                    "look-up table",
                    {table_marker, s.skeleton, s.atlas, out + "/subject", s.subjects[0]},
                    1};
        case Input::tractmerge_roi_table:
            return {
                TRACTMERGE_EXE, s.roi_table, "ROI table", {table_marker, out + "/combined.csv"}, 1};
        case Input::cohort_lut: {
            std::vector<std::string> args{"--lut", table_marker};
            args.insert(args.end(), cohort_images.begin(), cohort_images.end());
            args.insert(args.end(), s.subjects.begin(), s.subjects.end());
            return {COHORT_EXE, s.lut, "look-up table", args, 3};
        }
        case Input::cohort_subject_list: {
            std::vector<std::string> args{"--lut", s.lut};
            args.insert(args.end(), cohort_images.begin(), cohort_images.end());
            args.insert(args.end(), {"--subjects", table_marker});
            return {COHORT_EXE, s.subject_list, "subject list", args, 2};
        }
    }
    throw std::logic_error("unknown input");
}

std::vector<std::string> with_table(std::vector<std::string> args, const std::string& path) {
    for (std::string& arg : args) {
        if (arg == table_marker) arg = path;
    }
    return args;
}

std::string shell_quoted(const std::string& word) {
    return "'" + replaced(word, "'", "'\\''") + "'";
}

std::string shell_words(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += " " + shell_quoted(word);
    return line;
}

struct PipedRun {
    ProgramResult result;
    std::string given;  // the path the program was given for the table
};

// Runs the program through bash with the table as <(command), through an inner bash that notes
// the path bash gave for it and then puts that path where the marker is.
PipedRun run_with_process_substitution(const Use& use, const std::string& command,
                                       const std::string& folder, const ProcessLimits& limits) {
    const std::string given_file = folder + "/given.txt";
    const std::string inner =
        "p=$1; printf %s \"$p\" > \"$2\"; shift 2; exec \"${@/#" + table_marker + "/$p}\"";
    std::vector<std::string> words{use.program};
    words.insert(words.end(), use.args.begin(), use.args.end());
    const std::string script = "exec /bin/bash -c " + shell_quoted(inner) + " bash <(" + command +
                               ") " + shell_quoted(given_file) + shell_words(words);
    PipedRun run;
    run.result = run_program("/bin/bash", {"-c", script}, nifti_env, "", limits);
    run.given = read_file(given_file);
    fs::remove(given_file);
    return run;
}

enum class Pipe { process_substitution, standard_input, fifo };

const char* const pipe_names[] = {"ProcessSubstitution", "StandardInput", "Fifo"};

void PrintTo(Pipe pipe, std::ostream* os) { *os << pipe_names[static_cast<int>(pipe)]; }

PipedRun run_with_pipe(const Use& use, Pipe pipe, const std::string& folder) {
    switch (pipe) {
        case Pipe::process_substitution:
            return run_with_process_substitution(use, "cat " + shell_quoted(use.table), folder, {});
        case Pipe::standard_input: {
            std::vector<std::string> words{use.program};
            const std::vector<std::string> args = with_table(use.args, "/dev/stdin");
            words.insert(words.end(), args.begin(), args.end());
            const std::string script = "cat " + shell_quoted(use.table) + " |" + shell_words(words);
            return {run_program("/bin/bash", {"-c", script}, nifti_env), "/dev/stdin"};
        }
        case Pipe::fifo: {
            const std::string fifo = folder + "/table.fifo";
            if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("cannot make " + fifo);
            const PipeFeeder feeder(fifo, read_file(use.table),
                                    PipeFeeder::Start::after_reader_opens);
            return {run_program(use.program, with_table(use.args, fifo), nifti_env), fifo};
        }
    }
    throw std::logic_error("unknown pipe");
}

// Every file under `folder`, by its path below it, with its content.
std::map<std::string, std::string> files_under(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path().string());
        }
    }
    return files;
}

// The cohort's progress lines tell rates, which differ from run to run.
std::vector<std::string> steady_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(text)) {
        const auto slash = line.find('/');
        const bool progress = slash != std::string::npos && slash > 0 &&
                              line.find(" subjects, ") != std::string::npos &&
                              line.find_first_not_of("0123456789") == slash;
        if (!progress) lines.push_back(line);
    }
    return lines;
}

// `record` with every string's `from` replaced by `to`.
Json replaced_in(Json record, const std::string& from, const std::string& to) {
    if (record.is_string()) return replaced(record.get<std::string>(), from, to);
    if (!record.is_structured()) return record;
    for (auto& member : record) member = replaced_in(member, from, to);
    return record;
}

class PipedTableTest : public ::testing::TestWithParam<std::tuple<Input, Pipe>> {};

TEST_P(PipedTableTest, GivesWhatTheFileGivesWithThePipesPath) {
    const Input input = std::get<0>(GetParam());
    const TempFolder temp("piped");
    const std::string out = temp.path() + "/out";
    const Use use = use_of(input, out);

    fs::create_directory(out);
    const ProgramResult from_file =
        run_program(use.program, with_table(use.args, use.table), nifti_env);
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::map<std::string, std::string> file_outputs = files_under(out);
    fs::remove_all(out);
    fs::create_directory(out);
    const PipedRun piped = run_with_pipe(use, std::get<1>(GetParam()), temp.path());
    const std::map<std::string, std::string> piped_outputs = files_under(out);

    EXPECT_EQ(piped.result.status, 0) << piped.result.err;
    EXPECT_EQ(piped.result.out, replaced(from_file.out, use.table, piped.given));
    EXPECT_EQ(steady_lines(piped.result.err),
              steady_lines(replaced(from_file.err, use.table, piped.given)));
    ASSERT_FALSE(file_outputs.empty());
    std::vector<std::string> names, piped_names;
    for (const auto& file : file_outputs) names.push_back(file.first);
    for (const auto& file : piped_outputs) piped_names.push_back(file.first);
    EXPECT_EQ(piped_names, names);
    for (const auto& [name, content] : file_outputs) {
        const auto found = piped_outputs.find(name);
        if (found == piped_outputs.end() || name == "cohort/provenance.json") continue;
        EXPECT_EQ(found->second, content) << name;
    }

    const auto provenance = piped_outputs.find("cohort/provenance.json");
    if (provenance == piped_outputs.end()) return;
    const Json record = Json::parse(provenance->second);
    EXPECT_EQ(without_times(record),
              replaced_in(without_times(Json::parse(file_outputs.at("cohort/provenance.json"))),
                          use.table, piped.given));
    std::size_t entries = 0;
    for (const Json& entry : record["inputs"]) {
        if (entry["role"] != use.what) continue;
        ++entries;
        EXPECT_EQ(entry["path"], piped.given);
        EXPECT_EQ(entry["file"], piped.given);
        EXPECT_EQ(entry["size"], fs::file_size(use.table));
        EXPECT_EQ(entry["sha256"], sha256sum_of(use.table));
    }
    EXPECT_EQ(entries, 1u) << record["inputs"];
}

// "<input>From<source>", each part as its PrintTo writes it.
template <typename Source>
std::string case_name(const ::testing::TestParamInfo<std::tuple<Input, Source>>& info) {
    return ::testing::PrintToString(std::get<0>(info.param)) + "From" +
           ::testing::PrintToString(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PipedTableTest,
    ::testing::Combine(::testing::Values(Input::skelvane_lut, Input::tractmerge_roi_table,
                                         Input::cohort_lut, Input::cohort_subject_list),
                       ::testing::Values(Pipe::process_substitution, Pipe::standard_input,
                                         Pipe::fifo)),
    case_name<Pipe>);

enum class Refused { endless_device, empty_pipe, fifo_without_writer, terminal };

const char* const refused_names[] = {"EndlessDevice", "EmptyPipe", "FifoWithoutWriter", "Terminal"};

void PrintTo(Refused refused, std::ostream* os) { *os << refused_names[static_cast<int>(refused)]; }

class RefusedTableTest : public ::testing::TestWithParam<std::tuple<Input, Refused>> {};

// Under a limit of a few times what a table may hold, so that a reader that keeps reading
// /dev/zero runs out of memory instead of reporting the limit.
TEST_P(RefusedTableTest, EndsInOneLineAndWritesNothing) {
    const Input input = std::get<0>(GetParam());
    const TempFolder temp("piped");
    const std::string out = temp.path() + "/out";
    fs::create_directory(out);
    const Use use = use_of(input, out);
    ProcessLimits limits;
    if (!built_with_address_sanitizer) limits.address_space = 256 * mebibytes;

    PipedRun run;
    std::string reason = "it is a FIFO that gave no bytes: no process wrote into it";
    std::string action = "read";
    switch (std::get<1>(GetParam())) {
        case Refused::endless_device:
            run = {
                run_program(use.program, with_table(use.args, "/dev/zero"), nifti_env, "", limits),
                "/dev/zero"};
            reason = "it holds more than the 67108864 bytes a table may have";
            break;
        case Refused::empty_pipe:
            run = run_with_process_substitution(use, "true", temp.path(), limits);
            break;
        case Refused::fifo_without_writer: {
            const std::string fifo = temp.path() + "/table.fifo";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
            run = {run_program(use.program, with_table(use.args, fifo), nifti_env, "", limits),
                   fifo};
            break;
        }
        case Refused::terminal: {
            const PseudoTerminal terminal;
            run = {run_program(use.program, with_table(use.args, terminal.path()), nifti_env, "",
                               limits),
                   terminal.path()};
            action = "open";
            reason = "it is a terminal, not a file or a pipe";
            break;
        }
    }

    EXPECT_EQ(run.result.status, use.refused_status) << run.result.err;
    const std::vector<std::string> lines = split_lines(run.result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "cannot " + action + " " + use.what + " '" + run.given + "': " + reason);
    EXPECT_TRUE(folder_entries(out).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RefusedTableTest,
    ::testing::Combine(::testing::Values(Input::skelvane_lut, Input::tractmerge_roi_table,
                                         Input::cohort_lut, Input::cohort_subject_list),
                       ::testing::Values(Refused::endless_device, Refused::empty_pipe,
                                         Refused::fifo_without_writer, Refused::terminal)),
    case_name<Refused>);

}  // namespace
