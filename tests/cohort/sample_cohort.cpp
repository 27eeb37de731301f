/*
 * Builds the sample cohort the tests share and gives them a way to stop a cohort run at a known
 * point. The data come from the sample program and two images written here, and the single-subject
 * programs then turn each subject into reference tables to compare with. The suite keeps one
 * cohort on the heap between its set-up and tear-down. A held run is started with a full pipe as
 * its standard error; whoever starts one must pass it to let_go, which drains the pipe, closes it
 * and reaps the process.
 */
#include "sample_cohort.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "image_writer.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<float> pattern_values(int seed) {
    std::vector<float> values(static_cast<std::size_t>(sample_nx) * sample_ny * sample_nz);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Some zero and negative voxels, which no average may take.
        values[i] = static_cast<float>(static_cast<int>((i * 37 + seed * 11) % 101) - 5) / 97.0f;
    }
    return values;
}

}  // namespace

// The pointer is set between SetUpTestSuite and TearDownTestSuite, and cohort() may be called only
// then. Suites derived from this class share it, which works because GoogleTest runs one suite to
// its end before the next.
Cohort* SampleCohortSuite::cohort_ = nullptr;

void SampleCohortSuite::SetUpTestSuite() { cohort_ = new Cohort(make_cohort()); }

void SampleCohortSuite::TearDownTestSuite() {
    delete cohort_;
    cohort_ = nullptr;
}

std::string uncompared_line(int images) {
    return "warning: the geometry of " + std::to_string(images) +
           " images could not be compared with the skeleton's: one of them holds none";
}

std::string resuming_line(const std::string& record, int taken, int subjects, int to_read) {
    return "resuming the run recorded in '" + record + "': " + std::to_string(taken) + " of " +
           std::to_string(subjects) + " subjects taken from it, " + std::to_string(to_read) +
           " to read";
}

Cohort make_cohort() {
    Cohort cohort;
    cohort.folder = std::make_unique<TempFolder>("cohort");
    const std::string data = cohort.folder->path() + "/data";
    run_or_fail(MAKE_SAMPLE_DATA, {data, "--subjects", "4", "--size", std::to_string(sample_nx),
                                   std::to_string(sample_ny), std::to_string(sample_nz)});
    cohort.lut = data + "/look_up_table.txt";
    cohort.skeleton = data + "/skeleton.nii.gz";
    cohort.atlas = data + "/atlas.nii.gz";
    // The IDs are the file names without .nii.gz, such as subject01_FA, and must follow the names
    // the sample program gives its files.
    for (int s = 1; s <= 4; ++s) {
        const std::string id = "subject0" + std::to_string(s) + "_FA";
        cohort.subjects.push_back({data + "/" + id + ".nii.gz", id});
    }
    // The two written images come after the four sample subjects, so indexes 0 to 3 stay the
    // sample program's own.
    cohort.subjects.push_back(
        {write_image(data + "/plain", float32_image(sample_nx, sample_ny, sample_nz,
                                                    pattern_values(1), ImageForm::nii)),
         "plain"});
    cohort.subjects.push_back(
        {write_image(data + "/pair", float32_image(sample_nx, sample_ny, sample_nz,
                                                   pattern_values(2), ImageForm::pair)),
         "pair"});

    cohort.reference_dir = cohort.folder->path() + "/reference";
    std::filesystem::create_directories(cohort.reference_dir);
    for (const SampleSubject& subject : cohort.subjects) {
        const std::string name = cohort.reference_dir + "/" + subject.id + "_ROIout";
        // The first program's table, name + ".csv", is the second one's input, so the order
        // matters. For the subject plain these are plain_ROIout.csv and plain_combined.csv, which
        // reference() finds by the kinds ROIout and combined.
        run_or_fail(SKELVANE_EXE, {cohort.lut, cohort.skeleton, cohort.atlas, name, subject.path});
        run_or_fail(TRACTMERGE_EXE, {name + ".csv", cohort.reference(subject.id, "combined")});
    }
    return cohort;
}

std::string write_header_only_image(const std::string& base, int extent) {
    ImageLayout layout;
    layout.nx = layout.ny = layout.nz = extent;
    layout.form = ImageForm::nii_gz;
    const std::string path = base + ".nii.gz";
    write_bytes(path, nifti_header_bytes(layout), true);
    return path;
}

HeldRun hold_after_the_first_subject(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& out) {
    int fds[2];
    // Close-on-exec keeps both ends out of the program except for the copy made at descriptor 2,
    // so the pipe reaches its end once the program and whatever inherited that copy are gone.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string fill(4096, 'x');
    // The write end is non-blocking here, so the write that finds the pipe full fails and ends the
    // loop instead of hanging. Blocking mode has to be restored before the start, since the
    // program's copy shares this flag and its first report must wait.
    while (::write(fds[1], fill.data(), fill.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);

    std::vector<std::string> env_text{"FSLOUTPUTTYPE=NIFTI"};
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited setting, recognised by its 14 characters up to the equals sign, is dropped
        // so that the one above is the sole entry of that name.
        if (std::string(*e).compare(0, 14, "FSLOUTPUTTYPE=") != 0) env_text.push_back(*e);
    }
    // The pointers lead into the strings of env_text, which must not grow or move from here until
    // the program is started; the same holds for argv and argv_text.
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error number rather than setting errno. The write end is already
    // closed in this process; otherwise let_go would wait for an end of file that could not come.
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // Waits for the journal's first subject, not for any time: the run cannot go past it.
    const std::string journal = out + "/.skelvane-cohort.journal";
    std::vector<std::string> lines;
    for (int poll = 0; poll < 6000; ++poll) {
        if (fs::exists(journal)) {
            lines = split_lines(read_file(journal));
            // The journal has one line before its subjects, so the second line is the first
            // subject.
            if (lines.size() >= 2) break;
        }
        int status = 0;
        // With WNOHANG the call returns 0 while the program runs. Getting its pid back means it
        // has ended and is now reaped, so just the read end is left to close.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ::close(fds[0]);
            throw std::runtime_error("the run ended before its first subject was recorded");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {pid, fds[0]};
}

// Draining the pipe is what lets the blocked program go on. The read must reach its end before the
// wait, or a program with more to write would block again and never exit. Standard output went to
// /dev/null, so the result's out stays empty.
ProgramResult let_go(const HeldRun& held) {
    ProgramResult result;
    std::string err;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(held.err, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(held.err);
    int status = 0;
    ::waitpid(held.pid, &status, 0);
    // A run ended by a signal is given the shell's status, for example 128 + 9 = 137 after
    // SIGKILL.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The pipe's filling comes first.
    result.err = err.substr(std::min<std::size_t>(err.size(), 4096));
    return result;
}
