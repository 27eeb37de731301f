// Output faults of both real programs: a table that cannot be written is an error naming the
// path and the reason, and a run that fails or is killed while writing leaves the old table as
// it was and nothing beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

#include "crafted_image.h"
#include "nifti_env.h"
#include "run_program.h"

namespace {

const std::string old_table = "Tract,Average,nVoxels\nold,1,1\n";

enum class Program { skelvane, tractmerge };

std::string program_name(Program program) {
    return program == Program::skelvane ? "Skelvane" : "Tractmerge";
}

// A good run of either program whose output goes to `<folder>/<output>`.
struct Fixture {
    Program program;
    std::string folder, inputs, output_folder, output;

    std::vector<std::string> command() const {
        if (program == Program::tractmerge) {
            return {TRACTMERGE_EXE, inputs + "/roi.csv", output};
        }
        // skelvane_exe appends ".csv" to its output name.
        return {SKELVANE_EXE,
                inputs + "/lut.txt",
                inputs + "/mask.nii",
                inputs + "/atlas.nii.gz",
                output.substr(0, output.size() - 4),
                inputs + "/fa.hdr"};
    }
};

Fixture make_run(Program program) {
    Fixture run;
    run.program = program;
    run.folder = make_temp_dir("faults");
    run.inputs = run.folder + "/in";
    run.output_folder = run.folder + "/out";
    if (::mkdir(run.inputs.c_str(), 0755) != 0 || ::mkdir(run.output_folder.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the run's folders");
    write_file(run.inputs + "/lut.txt", "1\tLeft\tx\n");
    write_crafted(run.inputs + "/mask", small_image(ImageForm::nii));
    write_crafted(run.inputs + "/atlas", small_image(ImageForm::nii_gz));
    write_crafted(run.inputs + "/fa", small_image(ImageForm::pair));
    write_file(run.inputs + "/roi.csv", "Tract,Average,nVoxels\nAverageFA,0.5,12\n");
    run.output = run.output_folder + "/table.csv";
    return run;
}

ProgramResult run_with(const Fixture& run, const std::string& shell_setup = "") {
    const std::vector<std::string> command = run.command();
    if (shell_setup.empty()) {
        return run_program(command[0], {command.begin() + 1, command.end()}, nifti_env);
    }
    std::vector<std::string> args = {"-c", shell_setup + "; exec \"$0\" \"$@\""};
    args.insert(args.end(), command.begin(), command.end());
    return run_program("/bin/bash", args, nifti_env);
}

std::string last_line(const ProgramResult& result) {
    const std::vector<std::string> lines = split_lines(result.err);
    return lines.empty() ? "" : lines.back();
}

class OutputFaultTest : public ::testing::TestWithParam<Program> {};

// /dev/full's own device numbers: a character device named as the output is written in place.
TEST_P(OutputFaultTest, AFullDiskIsAnError) {
    const Fixture run = make_run(GetParam());
    if (::mknod(run.output.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const ProgramResult result = run_with(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(last_line(result),
              "cannot write ROI table '" + run.output + "': No space left on device");
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

TEST_P(OutputFaultTest, AnOutputPathThatIsAFolderIsAnError) {
    const Fixture run = make_run(GetParam());
    ASSERT_EQ(::mkdir(run.output.c_str(), 0755), 0);
    const ProgramResult result = run_with(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(last_line(result), "cannot write ROI table '" + run.output + "': Is a directory");
    EXPECT_TRUE(folder_entries(run.output).empty());
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

// Permission bits do not bind root, who runs CI; the immutable flag binds root as well.
bool make_unwritable(const std::string& folder, std::string& how) {
    if (::geteuid() != 0) {
        how = "mode 0555";
        return ::chmod(folder.c_str(), 0555) == 0;
    }
    how = "the immutable flag";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    const bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    return done;
}

void make_writable(const std::string& folder) {
    ::chmod(folder.c_str(), 0755);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

TEST_P(OutputFaultTest, AFolderWithoutWritePermissionIsAnErrorAndKeepsTheOldTable) {
    const Fixture run = make_run(GetParam());
    write_file(run.output, old_table);
    std::string how;
    if (!make_unwritable(run.output_folder, how)) {
        make_writable(run.output_folder);
        GTEST_SKIP() << "this file system cannot make a folder unwritable with " << how;
    }
    const ProgramResult result = run_with(run);
    make_writable(run.output_folder);
    EXPECT_EQ(result.status, 1);
    const std::string expected_start = "cannot create ROI table '" + run.output + "': ";
    EXPECT_EQ(last_line(result).substr(0, expected_start.size()), expected_start) << result.err;
    EXPECT_EQ(read_file(run.output), old_table);
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

// A file size limit of zero stops the first byte written to a regular file: by default the
// kernel kills the process with SIGXFSZ in the middle of writing the new table, and when the
// signal is ignored the write fails with EFBIG instead.
TEST_P(OutputFaultTest, ARunKilledWhileWritingLeavesTheOldTableAndNothingElse) {
    const Fixture run = make_run(GetParam());
    write_file(run.output, old_table);
    const ProgramResult result = run_with(run, "ulimit -f 0");
    EXPECT_EQ(result.status, 128 + SIGXFSZ) << result.err;
    EXPECT_EQ(read_file(run.output), old_table);
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

TEST_P(OutputFaultTest, AWriteThatFailsHalfwayLeavesTheOldTableAndNothingElse) {
    const Fixture run = make_run(GetParam());
    write_file(run.output, old_table);
    const ProgramResult result = run_with(run, "trap '' XFSZ; ulimit -f 0");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(last_line(result), "cannot write ROI table '" + run.output + "': File too large");
    EXPECT_EQ(read_file(run.output), old_table);
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, OutputFaultTest,
                         ::testing::Values(Program::skelvane, Program::tractmerge),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return program_name(info.param);
                         });

}  // namespace
