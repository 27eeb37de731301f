// Output faults of both real programs: a table that cannot be written is an error naming the
// path and the reason, and a run that fails or is killed while writing leaves the old table as
// it was and nothing beside it; what is at the output path (a link, a FIFO, a device, an input)
// decides whether the table replaces it, goes into it or is refused, and a standard output
// that no one reads is an error told after the table is written.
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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "crafted_image.h"
#include "nifti_env.h"
#include "run_program.h"
#include "socket_file.h"
#include "temp_folder.h"

namespace {

const std::string old_table = "Tract,Average,nVoxels\nold,1,1\n";

enum class Program { skelvane, tractmerge };

std::string program_name(Program program) {
    return program == Program::skelvane ? "Skelvane" : "Tractmerge";
}

// A good run of either program whose output goes to `<folder>/<output>`.
struct Fixture {
    Program program;
    std::shared_ptr<const TempFolder> temp;  // holds `folder`, for as long as any copy lives
    std::string folder, inputs, output_folder, output;
    std::string lut, skeleton, atlas, subject;  // skelvane_exe's inputs, in `inputs`

    std::vector<std::string> command() const {
        if (program == Program::tractmerge) {
            return {TRACTMERGE_EXE, inputs + "/roi.csv", output};
        }
        // skelvane_exe appends ".csv" to its output name.
        return {SKELVANE_EXE, lut, skeleton, atlas, output.substr(0, output.size() - 4), subject};
    }
};

Fixture make_run(Program program) {
    Fixture run;
    run.program = program;
    run.temp = std::make_shared<const TempFolder>("faults");
    run.folder = run.temp->path();
    run.inputs = run.folder + "/in";
    run.output_folder = run.folder + "/out";
    if (::mkdir(run.inputs.c_str(), 0755) != 0 || ::mkdir(run.output_folder.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the run's folders");
    write_file(run.inputs + "/lut.txt", "1\tLeft\tx\n");
    write_crafted(run.inputs + "/mask", small_image(ImageForm::nii));
    write_crafted(run.inputs + "/atlas", small_image(ImageForm::nii_gz));
    write_crafted(run.inputs + "/fa", small_image(ImageForm::pair));
    write_file(run.inputs + "/roi.csv", "Tract,Average,nVoxels\nAverageFA,0.5,12\n");
    run.lut = run.inputs + "/lut.txt";
    run.skeleton = run.inputs + "/mask.nii";
    run.atlas = run.inputs + "/atlas.nii.gz";
    run.subject = run.inputs + "/fa.hdr";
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

class OutputFaultTest : public ::testing::TestWithParam<Program> {
  protected:
};

// A character device named as the output is written in place: a node with /dev/full's device
// numbers, or /dev/full itself where no node can be made and the program takes the name as it
// is.
TEST_P(OutputFaultTest, AFullDiskIsAnError) {
    Fixture run = make_run(GetParam());
    std::set<std::string> entries{"table.csv"};
    if (::mknod(run.output.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        if (GetParam() == Program::skelvane) {
            GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
        }
        run.output = "/dev/full";
        entries.clear();
    }
    const ProgramResult result = run_with(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(last_line(result),
              "cannot write ROI table '" + run.output + "': No space left on device");
    EXPECT_EQ(folder_entries(run.output_folder), entries);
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

// A file size limit of zero stops the first byte written to a regular file: the kernel would
// kill the process with SIGXFSZ in the middle of writing the new table, but the programs ignore
// that signal, so the write fails with EFBIG, said in one line, whether or not the shell that
// started them ignored it too.
TEST_P(OutputFaultTest, AFileSizeLimitIsAWriteFaultInOneLineAndLeavesTheOldTable) {
    const Fixture run = make_run(GetParam());
    write_file(run.output, old_table);
    const ProgramResult result = run_with(run, "ulimit -f 0");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(last_line(result), "cannot write ROI table '" + run.output + "': File too large");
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

std::string deletion_notice = "Output file already exists, deleting...";

// What a clean run of the program writes, made in a folder of its own.
std::string reference_table(Program program) {
    const Fixture run = make_run(program);
    const ProgramResult result = run_with(run);
    if (result.status != 0) throw std::runtime_error("the reference run failed: " + result.err);
    return read_file(run.output);
}

mode_t type_at(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & S_IFMT;
}

std::string link_target(const std::string& path) {
    char target[4096];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    return size < 0 ? std::string() : std::string(target, static_cast<std::size_t>(size));
}

struct OutputPathCase {
    const char* name;
    // Puts something at the output path; false when this machine cannot make it.
    std::function<bool(const Fixture&)> plant;
    // The one error line, or empty when the table is written.
    std::function<std::string(const std::string& output)> error;
    // What must hold once the run is over, given the table a clean run writes.
    std::function<void(const Fixture&, const std::string& reference)> check;
};

void PrintTo(const OutputPathCase& c, std::ostream* out) { *out << c.name; }

std::function<std::string(const std::string&)> refused(const std::string& action,
                                                       const std::string& reason) {
    return [action, reason](const std::string& output) {
        return "cannot " + action + " ROI table '" + output + "': " + reason;
    };
}

const auto written = [](const std::string&) { return std::string(); };

// A makes a node of its own in the test's folder; 240 is a major number left to local use, so
// that no driver answers if the device were ever opened.
const OutputPathCase output_path_cases[] = {
    {"LinkToARegularFileIsReplacedNotWrittenThrough",
     [](const Fixture& r) {
         write_file(r.folder + "/elsewhere.csv", old_table);
         return ::symlink((r.folder + "/elsewhere.csv").c_str(), r.output.c_str()) == 0;
     },
     written,
     [](const Fixture& r, const std::string& reference) {
         EXPECT_EQ(type_at(r.output), S_IFREG);
         EXPECT_EQ(read_file(r.output), reference);
         EXPECT_EQ(read_file(r.folder + "/elsewhere.csv"), old_table);
     }},
    {"DanglingLinkIsReplaced",
     [](const Fixture& r) {
         return ::symlink((r.folder + "/nowhere.csv").c_str(), r.output.c_str()) == 0;
     },
     written,
     [](const Fixture& r, const std::string& reference) {
         EXPECT_EQ(type_at(r.output), S_IFREG);
         EXPECT_EQ(read_file(r.output), reference);
         EXPECT_EQ(type_at(r.folder + "/nowhere.csv"), 0u);
     }},
    {"LinkToACharacterDeviceIsRefused",
     [](const Fixture& r) { return ::symlink("/dev/null", r.output.c_str()) == 0; },
     refused("write", "it is a symbolic link to a character device, not to a regular file"),
     [](const Fixture& r, const std::string&) { EXPECT_EQ(link_target(r.output), "/dev/null"); }},
    {"LinkToAFifoIsRefused",
     [](const Fixture& r) {
         return ::mkfifo((r.folder + "/pipe").c_str(), 0644) == 0 &&
                ::symlink((r.folder + "/pipe").c_str(), r.output.c_str()) == 0;
     },
     refused("write", "it is a symbolic link to a FIFO, not to a regular file"),
     [](const Fixture& r, const std::string&) {
         EXPECT_EQ(link_target(r.output), r.folder + "/pipe");
         EXPECT_EQ(type_at(r.folder + "/pipe"), S_IFIFO);
     }},
    {"LinkToAFolderIsRefused",
     [](const Fixture& r) {
         return ::mkdir((r.folder + "/folder").c_str(), 0755) == 0 &&
                ::symlink((r.folder + "/folder").c_str(), r.output.c_str()) == 0;
     },
     refused("write", "Is a directory"),
     [](const Fixture& r, const std::string&) {
         EXPECT_TRUE(folder_entries(r.folder + "/folder").empty());
     }},
    {"FifoWithoutAReaderIsRefusedAtOnce",
     [](const Fixture& r) { return ::mkfifo(r.output.c_str(), 0644) == 0; },
     refused("open", "it is a FIFO with no reader"),
     [](const Fixture& r, const std::string&) { EXPECT_EQ(type_at(r.output), S_IFIFO); }},
    {"SocketIsRefused", [](const Fixture& r) { return make_socket(r.output); },
     refused("write", "it is a socket"),
     [](const Fixture& r, const std::string&) { EXPECT_EQ(type_at(r.output), S_IFSOCK); }},
    {"BlockDeviceIsRefused",
     [](const Fixture& r) {
         return ::mknod(r.output.c_str(), S_IFBLK | 0600, makedev(240, 0)) == 0;
     },
     refused("write", "it is a block device"),
     [](const Fixture& r, const std::string&) { EXPECT_EQ(type_at(r.output), S_IFBLK); }},
    // /dev/null's device numbers.
    {"CharacterDeviceIsWrittenInPlace",
     [](const Fixture& r) { return ::mknod(r.output.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     written, [](const Fixture& r, const std::string&) { EXPECT_EQ(type_at(r.output), S_IFCHR); }},
};

class OutputPathTest : public ::testing::TestWithParam<std::tuple<Program, OutputPathCase>> {
  protected:
};

TEST_P(OutputPathTest, DecidesWhetherTheTableReplacesItGoesIntoItOrIsRefused) {
    const auto& [program, c] = GetParam();
    const std::string reference = reference_table(program);
    const Fixture run = make_run(program);
    if (!c.plant(run)) GTEST_SKIP() << "cannot make this here: " << std::strerror(errno);
    const std::set<std::string> before = folder_entries(run.output_folder);

    const ProgramResult result = run_with(run);

    const std::string error = c.error(run.output);
    if (error.empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(last_line(result), error) << result.err;
        // Refused before anything is announced.
        EXPECT_EQ(result.out.find(deletion_notice), std::string::npos) << result.out;
    }
    EXPECT_EQ(folder_entries(run.output_folder), before);
    c.check(run, reference);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, OutputPathTest,
    ::testing::Combine(::testing::Values(Program::skelvane, Program::tractmerge),
                       ::testing::ValuesIn(output_path_cases)),
    [](const ::testing::TestParamInfo<std::tuple<Program, OutputPathCase>>& info) {
        return program_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// The reader is there before the run and the pipe holds the whole small table, so the test
// need not read while the program writes.
TEST_P(OutputFaultTest, AFifoWithAReaderGetsTheTable) {
    const std::string reference = reference_table(GetParam());
    const Fixture run = make_run(GetParam());
    ASSERT_EQ(::mkfifo(run.output.c_str(), 0644), 0);
    const int reader = ::open(run.output.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const ProgramResult result = run_with(run);

    std::string got;
    char buffer[4096];
    ssize_t size;
    while ((size = ::read(reader, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(reader);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(got, reference);
    EXPECT_EQ(type_at(run.output), S_IFIFO);
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

struct StandardOutputCase {
    const char* name;
    // Shell lines that leave the program's standard output in the state to test.
    std::function<std::string(const Fixture&)> setup;
    const char* reason;
};

void PrintTo(const StandardOutputCase& c, std::ostream* out) { *out << c.name; }

// A FIFO opened for reading and writing lets the write end open at once; once the read end is
// closed, no one reads standard output before the program even starts.
const StandardOutputCase standard_output_cases[] = {
    {"PipeWithoutReader",
     [](const Fixture& r) {
         const std::string fifo = "'" + r.folder + "/stdout.fifo'";
         return "mkfifo " + fifo + " && exec 4<>" + fifo + " && exec 1>" + fifo +
                " && exec 4<&- && rm " + fifo;
     },
     "Broken pipe"},
    {"Closed", [](const Fixture&) { return std::string("exec 1>&-"); }, "Bad file descriptor"},
};

class StandardOutputTest
    : public ::testing::TestWithParam<std::tuple<Program, StandardOutputCase>> {
  protected:
};

// An old table makes skelvane_exe write its one line on standard output.
TEST_P(StandardOutputTest, ThatNoOneReadsIsAnErrorToldAfterTheTableIsWritten) {
    const auto& [program, c] = GetParam();
    const std::string reference = reference_table(program);
    const Fixture run = make_run(program);
    write_file(run.output, old_table);

    const ProgramResult result = run_with(run, c.setup(run));

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(last_line(result), std::string("cannot write to standard output: ") + c.reason);
    EXPECT_EQ(read_file(run.output), reference);
    EXPECT_EQ(folder_entries(run.output_folder), std::set<std::string>{"table.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, StandardOutputTest,
    ::testing::Combine(::testing::Values(Program::skelvane, Program::tractmerge),
                       ::testing::ValuesIn(standard_output_cases)),
    [](const ::testing::TestParamInfo<std::tuple<Program, StandardOutputCase>>& info) {
        return program_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

TEST(StandardOutput, ThatNoOneReadsIsNoErrorWhenNothingIsWrittenThere) {
    const Fixture run = make_run(Program::skelvane);
    const ProgramResult result = run_with(run, "exec 1>&-");
    EXPECT_EQ(result.status, 0) << result.err;
}

const std::string unshare_program = "/usr/bin/unshare";

// Hides /proc/self/fd from the program that the shell turns into: the unnamed partial table
// cannot be named then, and the named one is used.
const std::string without_proc_fd = "mount -t tmpfs none /proc/$$/fd || exit 99; ";

class PartialTableTest : public ::testing::TestWithParam<std::tuple<Program, bool>> {
  protected:
};

// Files under the names that the run's first partial tables would get are not its own; a last
// name longer than the file system allows makes the final rename fail once the run has made
// its partial table under a short name beside them.
TEST_P(PartialTableTest, CleanUpRemovesOnlyThePartialTableTheRunMade) {
    const auto& [program, named] = GetParam();
    if (named &&
        (::access(unshare_program.c_str(), X_OK) != 0 ||
         run_program(unshare_program, {"--mount", "/bin/bash", "-c", without_proc_fd}).status !=
             0)) {
        GTEST_SKIP() << "cannot hide /proc/self/fd here";
    }
    Fixture run = make_run(program);
    run.output = run.output_folder + "/" + std::string(252, 'n') + ".csv";
    const std::string plant =
        "for n in 0 1; do printf foreign > \"$PLANT/.skelvane-partial-$$-$n\"; done; ";
    const std::vector<std::string> command = run.command();
    std::vector<std::string> args{"-c",
                                  (named ? without_proc_fd : "") + plant + "exec \"$0\" \"$@\""};
    args.insert(args.end(), command.begin(), command.end());
    if (named) args.insert(args.begin(), {"--mount", "/bin/bash"});
    std::map<std::string, std::string> env = nifti_env;
    env["PLANT"] = run.output_folder;

    const ProgramResult result = run_program(named ? unshare_program : "/bin/bash", args, env);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(last_line(result), "cannot write ROI table '" + run.output + "': File name too long");
    const std::set<std::string> left = folder_entries(run.output_folder);
    EXPECT_EQ(left.size(), 2u);
    for (const std::string& name : left) {
        EXPECT_EQ(name.rfind(".skelvane-partial-", 0), 0u) << name;
        EXPECT_EQ(read_file(run.output_folder + "/" + name), "foreign") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, PartialTableTest,
                         ::testing::Combine(::testing::Values(Program::skelvane,
                                                              Program::tractmerge),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Program, bool>>& info) {
                             return program_name(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "NamedPartial" : "UnnamedPartial");
                         });

struct InputAsOutputCase {
    const char* name;
    // Makes the output one of the run's inputs, by name or by link.
    std::function<void(Fixture&)> plant;
    std::function<std::string(const Fixture&)> reason;
};

void PrintTo(const InputAsOutputCase& c, std::ostream* out) { *out << c.name; }

const InputAsOutputCase input_as_output_cases[] = {
    {"LookUpTableByItsName",
     [](Fixture& r) {
         write_file(r.output, read_file(r.lut));
         r.lut = r.output;
     },
     [](const Fixture&) { return std::string("it is the run's look-up table"); }},
    {"LookUpTableByAnotherSpelling",
     [](Fixture& r) {
         write_file(r.output, read_file(r.lut));
         r.lut = r.output_folder + "/./../out//table.csv";
     },
     [](const Fixture&) { return std::string("it is the run's look-up table"); }},
    {"HardLinkToTheSkeleton", [](Fixture& r) { hard_link(r.skeleton, r.output); },
     [](const Fixture&) { return std::string("it is the run's skeleton"); }},
    {"SymbolicLinkToTheAtlas",
     [](Fixture& r) {
         if (::symlink(r.atlas.c_str(), r.output.c_str()) != 0) throw std::runtime_error("link");
     },
     [](const Fixture&) { return std::string("it is the run's atlas"); }},
    {"DataFileOfTheSubjectsPair", [](Fixture& r) { hard_link(r.inputs + "/fa.img", r.output); },
     [](const Fixture& r) {
         return "it is '" + r.inputs + "/fa.img', a file of the run's subject image";
     }},
    {"HeaderFoundForABareSubjectName",
     [](Fixture& r) {
         r.subject = r.inputs + "/fa";
         hard_link(r.inputs + "/fa.hdr", r.output);
     },
     [](const Fixture& r) {
         return "it is '" + r.inputs + "/fa.hdr', a file of the run's subject image";
     }},
};

class InputAsOutputTest : public ::testing::TestWithParam<InputAsOutputCase> {
  protected:
};

std::map<std::string, std::string> contents_of(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : folder_entries(folder)) {
        contents[name] = read_file(folder + "/" + name);
    }
    return contents;
}

TEST_P(InputAsOutputTest, IsRefusedWithOneLineBeforeAnythingIsReadOrWritten) {
    Fixture run = make_run(Program::skelvane);
    GetParam().plant(run);
    const std::map<std::string, std::string> inputs = contents_of(run.inputs);
    const std::map<std::string, std::string> outputs = contents_of(run.output_folder);

    const ProgramResult result = run_with(run);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "cannot write ROI table '" + run.output + "': " + GetParam().reason(run) + "\n");
    EXPECT_EQ(contents_of(run.inputs), inputs);
    EXPECT_EQ(contents_of(run.output_folder), outputs);
}

INSTANTIATE_TEST_SUITE_P(Skelvane, InputAsOutputTest, ::testing::ValuesIn(input_as_output_cases),
                         [](const ::testing::TestParamInfo<InputAsOutputCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
