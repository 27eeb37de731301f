// Runs the real skelvane_cohort_exe short of descriptors, of file size and of disk space: a
// shortage of the run's resources is the run's, not its subjects'. The run stops with status 3
// and one line, reports no subject failed for it, leaves no partial table and keeps its journal,
// from which --resume finishes it with a clean run's bytes; --jobs beyond the descriptor limit
// are lowered to fit.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "memory_limits.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string cohort_exe = COHORT_EXE;

// Whether `line` is `head`, then anything, then `tail`; the part between goes to `middle`.
bool frames(const std::string& line, const std::string& head, const std::string& tail,
            std::string* middle = nullptr) {
    if (line.size() < head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    if (middle) *middle = line.substr(head.size(), line.size() - head.size() - tail.size());
    return true;
}
const std::string journal_name = ".skelvane-cohort.journal";

constexpr const char* sanitizers_need_descriptors =
    "the sanitizers' checks open a pipe of their own, which a run left no descriptor at all "
    "cannot, so they report faults that are not there";

class CohortResources : public SampleCohortSuite {
  protected:
    // The options and the subjects of a run of the sample cohort into `out`.
    std::vector<std::string> args(const std::string& out, const std::string& jobs,
                                  const std::vector<SampleSubject>& subjects) const {
        std::vector<std::string> all{
            "--lut",        cohort().lut, "--skeleton", cohort().skeleton, "--atlas",
            cohort().atlas, "--out",      out,          "--jobs",          jobs};
        for (const SampleSubject& subject : subjects) all.push_back(subject.path);
        return all;
    }

    // Runs the cohort program after `shell_setup` (ulimit ...) in the shell that becomes it.
    static ProgramResult run_after(const std::string& shell_setup,
                                   const std::vector<std::string>& args) {
        std::vector<std::string> shell{"-c", shell_setup + "; exec \"$0\" \"$@\"", cohort_exe};
        shell.insert(shell.end(), args.begin(), args.end());
        return run_program("/bin/bash", shell, nifti_env);
    }

    // What a clean run of the same subjects writes, but for provenance.json, which holds times.
    std::map<std::string, std::string> clean_run(const std::vector<SampleSubject>& subjects) const {
        const std::string out = temp_.path() + "/clean";
        const ProgramResult result = run_program(cohort_exe, args(out, "2", subjects), nifti_env);
        EXPECT_EQ(result.status, 0) << result.err;
        return tables_in(out);
    }

    static std::map<std::string, std::string> tables_in(const std::string& folder) {
        std::map<std::string, std::string> tables;
        for (const std::string& name : folder_entries(folder)) {
            if (name != "provenance.json") tables[name] = read_file(folder + "/" + name);
        }
        return tables;
    }

    // The run stopped on a shortage: no subject was told failed, nothing partial is left, and
    // no group table or record stands for a finished run.
    static void expect_stopped_cleanly(const ProgramResult& result, const std::string& out) {
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_TRUE(lines_starting_with(result.err, "subject '").empty()) << result.err;
        for (const std::string& name : folder_entries(out)) {
            EXPECT_EQ(name.find("partial"), std::string::npos) << name;
            EXPECT_NE(name, "provenance.json");
            EXPECT_NE(name, "group_average.csv");
        }
    }

    // --resume without the shortage finishes the run: its bytes are a clean run's.
    void expect_resumed_to_a_clean_run(const std::string& out,
                                       const std::vector<SampleSubject>& subjects) const {
        std::vector<std::string> again = args(out, "2", subjects);
        again.push_back("--resume");
        const ProgramResult resumed = run_program(cohort_exe, again, nifti_env);
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(split_lines(resumed.err).back(),
                  std::to_string(subjects.size()) + " subjects succeeded, 0 failed");
        EXPECT_EQ(tables_in(out), clean_run(subjects));
    }

    const TempFolder temp_{"cohort-resources"};
    const std::string out_ = temp_.path() + "/out";
};

// A run of --jobs 1000 under a limit of 40 descriptors would fail its subjects for want of
// descriptors; it runs as many at once as fit instead, with one warning.
TEST_F(CohortResources, JobsBeyondTheDescriptorLimitAreLoweredToFit) {
    std::vector<SampleSubject> subjects;
    for (int k = 0; k < 30; ++k) {
        const SampleSubject& image = cohort().subjects[k % 4];
        const std::string link = temp_.path() + "/s" + std::to_string(k) + "_FA.nii.gz";
        fs::create_hard_link(image.path, link);
        subjects.push_back({link, "s" + std::to_string(k) + "_FA"});
    }
    const ProgramResult result = run_after("ulimit -n 40", args(out_, "1000", subjects));

    EXPECT_EQ(result.status, 0) << result.err;
    std::string jobs;
    ASSERT_TRUE(frames(split_lines(result.err).front(), "warning: running ",
                       " at once, not 1000: the limit of 40 open files (ulimit -n) allows no more",
                       &jobs))
        << result.err;
    const std::size_t count = std::stoul(jobs);
    EXPECT_EQ(jobs, std::to_string(count) + (count == 1 ? " subject" : " subjects"));
    EXPECT_GE(count, 1u);
    EXPECT_LT(count, 30u);
    EXPECT_EQ(lines_starting_with(result.err, "warning: running").size(), 1u);
    EXPECT_TRUE(lines_starting_with(result.err, "subject '").empty()) << result.err;
    for (std::size_t k = 0; k < subjects.size(); ++k) {
        for (const char* kind : {"ROIout", "combined"}) {
            EXPECT_EQ(read_file(out_ + "/" + subjects[k].id + "_" + kind + ".csv"),
                      read_file(cohort().reference(cohort().subjects[k % 4].id, kind)))
                << subjects[k].id;
        }
    }
}

// The run is held after its first subject and its descriptor limit taken away (to the three
// standard descriptors), so that the next image or table it opens fails with EMFILE.
TEST_F(CohortResources, RunningOutOfDescriptorsMidwayStopsTheRunAndResumeFinishesIt) {
    if (built_with_address_sanitizer) GTEST_SKIP() << sanitizers_need_descriptors;
    const std::vector<SampleSubject>& subjects = cohort().subjects;
    const HeldRun held = hold_after_the_first_subject(cohort_exe, args(out_, "1", subjects), out_);
    const struct rlimit none = {3, 3};
    ASSERT_EQ(::prlimit(held.pid, RLIMIT_NOFILE, &none, nullptr), 0);
    const ProgramResult result = let_go(held);

    expect_stopped_cleanly(result, out_);
    EXPECT_TRUE(frames(split_lines(result.err).back(),
                       "stopped, the run has no file descriptor left: cannot ",
                       ": Too many open files; the subjects done are kept for --resume"))
        << result.err;
    // The subjects done are those of the journal, and only they have tables.
    const std::vector<std::string> journal = split_lines(read_file(out_ + "/" + journal_name));
    ASSERT_GE(journal.size(), 2u);
    std::set<std::string> tables;
    for (const std::string& name : folder_entries(out_)) {
        if (name[0] != '.') tables.insert(name);
    }
    EXPECT_EQ(tables.size(), 2 * (journal.size() - 1)) << result.err;

    std::vector<std::string> again = args(out_, "1", subjects);
    again.push_back("--resume");
    const ProgramResult resumed = run_program(cohort_exe, again, nifti_env);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::size_t done = journal.size() - 1;
    EXPECT_EQ(
        split_lines(resumed.err).front(),
        resuming_line(out_ + "/" + journal_name, static_cast<int>(done),
                      static_cast<int>(subjects.size()), static_cast<int>(subjects.size() - done)));
    EXPECT_EQ(tables_in(out_), clean_run(subjects));
}

// The group average is the first file of the run beyond 2 KiB: under `ulimit -f 2` its write
// fails with EFBIG, where the kernel's SIGXFSZ would otherwise kill the run with status 153.
TEST_F(CohortResources, AFileSizeLimitIsOneLineAndResumeFinishesTheRun) {
    const ProgramResult result = run_after("ulimit -f 2", args(out_, "2", cohort().subjects));

    expect_stopped_cleanly(result, out_);
    EXPECT_EQ(split_lines(result.err).back(),
              "cannot write group table '" + out_ + "/group_average.csv': File too large")
        << result.err;
    EXPECT_TRUE(fs::exists(out_ + "/" + journal_name));
    expect_resumed_to_a_clean_run(out_, cohort().subjects);
}

// A file system of 32 KiB, most of which a file takes: the disk fills while the subjects'
// tables are written. The folder is a tmpfs of a mount namespace of the run's own, so the
// resume runs there too, and what it left is copied out.
TEST_F(CohortResources, AFullDiskStopsTheRunAndResumeFinishesIt) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0 ||
        run_program("/usr/bin/unshare", {"--mount", "/bin/true"}).status != 0) {
        GTEST_SKIP() << "a file system of its own needs root and a mount namespace";
    }
    const std::string copy = temp_.path() + "/copy";
    fs::create_directories(out_);
    fs::create_directories(copy);
    std::vector<std::string> stopped_args = args(out_, "1", cohort().subjects);
    std::string quoted;
    for (const std::string& arg : stopped_args) quoted += " '" + arg + "'";
    const std::string script =
        "mount -t tmpfs -o size=32k,mode=0755 none '" + out_ + "' || exit 99\n" +
        "head -c 12288 /dev/zero > '" + out_ + "/filler'\n" + "'" + cohort_exe + "'" + quoted +
        " 2> '" + copy + "/stopped.err'\n" + "echo $? > '" + copy + "/stopped.status'\n" +
        "ls -A '" + out_ + "' > '" + copy + "/stopped.entries'\n" + "rm '" + out_ + "/filler'\n" +
        "mount -o remount,size=1m '" + out_ + "' || exit 98\n" + "'" + cohort_exe + "'" + quoted +
        " --resume 2> '" + copy + "/resumed.err'\n" + "echo $? > '" + copy + "/resumed.status'\n" +
        "cp -a '" + out_ + "/.' '" + copy + "/out'\n";
    const ProgramResult namespace_run =
        run_program("/usr/bin/unshare", {"--mount", "/bin/bash", "-c", script}, nifti_env);
    if (namespace_run.status == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_EQ(namespace_run.status, 0) << namespace_run.err;

    ProgramResult stopped;
    stopped.status = std::stoi(read_file(copy + "/stopped.status"));
    stopped.err = read_file(copy + "/stopped.err");
    EXPECT_EQ(stopped.status, 3) << stopped.err;
    EXPECT_TRUE(lines_starting_with(stopped.err, "subject '").empty()) << stopped.err;
    EXPECT_TRUE(frames(split_lines(stopped.err).back(),
                       "stopped, the disk is full: cannot write ROI table '" + out_ + "/",
                       "': No space left on device; the subjects done are kept for --resume"))
        << stopped.err;
    for (const std::string& name : split_lines(read_file(copy + "/stopped.entries"))) {
        EXPECT_EQ(name.find("partial"), std::string::npos) << name;
        EXPECT_NE(name, "provenance.json");
    }
    EXPECT_EQ(read_file(copy + "/resumed.status"), "0\n") << read_file(copy + "/resumed.err");
    EXPECT_EQ(tables_in(copy + "/out"), clean_run(cohort().subjects));
}

}  // namespace
