// Runs the real skelvane_cohort_exe against output folders that hold what earlier runs, other
// runs or mistakes left there: inputs under output names, FIFOs and sockets, another run's lock,
// an old provenance record, partial files of dead runs, names as long as the file system allows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "sample_cohort.h"
#include "socket_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string cohort_exe = COHORT_EXE;
// Has to match the name the program uses: one test takes the lock on this file itself to play the
// part of another run.
const std::string lock_name = ".skelvane-cohort.lock";

// Gives each test its own temporary folder with an existing, empty output folder in it. The
// helpers run the program either on that folder or, for comparison, on a fresh one beside it.
class CohortOutputFolder : public SampleCohortSuite {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<TempFolder>("cohort-folder");
        dir_ = temp_->path();
        out_ = dir_ + "/out";
        fs::create_directory(out_);
    }
    void TearDown() override { temp_.reset(); }
    std::unique_ptr<TempFolder> temp_;

    // The look-up table and the output folder are parameters because some tests replace one of
    // them; extra takes whatever selects the subjects, either image paths or --subjects with a
    // list.
    std::vector<std::string> arguments(const std::string& out, const std::string& lut,
                                       const std::vector<std::string>& extra) const {
        std::vector<std::string> args{
            "--lut", lut, "--skeleton", cohort().skeleton, "--atlas", cohort().atlas, "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Two subjects, the second a header and data pair.
    std::vector<std::string> two_subjects() const {
        return {cohort().subjects[0].path, cohort().subjects[5].path};
    }

    ProgramResult run(const std::vector<std::string>& extra) const {
        return run_program(cohort_exe, arguments(out_, cohort().lut, extra), nifti_env);
    }

    // What a run of the same subjects writes in a folder that held nothing.
    std::map<std::string, std::string> clean_run(const std::vector<std::string>& extra) const {
        // Lies beside out_, not in it, so the reference run neither sees nor disturbs what a test
        // has planted. It is deleted afterwards, and each call thus begins without the folder.
        const std::string clean = dir_ + "/clean";
        const ProgramResult result =
            run_program(cohort_exe, arguments(clean, cohort().lut, extra), nifti_env);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        // After a failed run the function goes on and returns whatever was written.
        EXPECT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> files = contents_of(clean);
        fs::remove_all(clean);
        // The record is left out so that callers compare the tables alone; those who care about
        // the record check it on its own.
        files.erase("provenance.json");
        return files;
    }

    static std::map<std::string, std::string> contents_of(const std::string& folder) {
        std::map<std::string, std::string> contents;
        for (const std::string& name : folder_entries(folder)) {
            const std::string path = folder + "/" + name;
            // Only regular files are read: opening a FIFO would block until a writer came.
            // symlink_status looks at the name itself, so a link counts as a link even if it leads
            // to a regular file. Such entries still appear with empty content, which makes a
            // missing or additional name show in a comparison.
            contents[name] = fs::is_regular_file(fs::symlink_status(path)) ? read_file(path) : "";
        }
        return contents;
    }

    std::string dir_, out_;
};

// The order is that of symlink(): from is what the link points to, to is where the link is made.
void soft_link(const std::string& from, const std::string& to) {
    if (::symlink(from.c_str(), to.c_str()) != 0) throw std::runtime_error("cannot link " + to);
}

struct InputAsOutputCase {
    const char* name;
    // Makes a file of the output folder one of the run's inputs; returns the look-up table's
    // path and the subject arguments to run with.
    std::function<std::vector<std::string>(const Cohort&, const std::string& out, std::string& lut)>
        plant;
    // A function as well, since the message contains paths that are known only while the test
    // runs.
    std::function<std::string(const Cohort&, const std::string& out)> error;
};

void PrintTo(const InputAsOutputCase& c, std::ostream* os) { *os << c.name; }

class InputAsOutputTest : public CohortOutputFolder,
                          public ::testing::WithParamInterface<InputAsOutputCase> {};

TEST_P(InputAsOutputTest, IsRefusedWithOneLineBeforeAnythingIsWritten) {
    std::string lut = cohort().lut;
    // Has to come before arguments() below, because a plant may point lut at a file in the output
    // folder.
    const std::vector<std::string> subjects = GetParam().plant(cohort(), out_, lut);
    // Taken after planting, so equality at the end means that the planted file is unchanged and
    // nothing was added, not even a lock file.
    const std::map<std::string, std::string> before = contents_of(out_);

    const ProgramResult result = run_program(cohort_exe, arguments(out_, lut, subjects), nifti_env);

    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().error(cohort(), out_) + "\n");
    EXPECT_EQ(contents_of(out_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputAsOutputTest,
    ::testing::Values(
        InputAsOutputCase{
            "SubjectListAsGroupTable",
            [](const Cohort& c, const std::string& out, std::string&) {
                // The list names a real subject image, so it is valid in itself and only its place
                // under an output name can cause the refusal.
                write_file(out + "/group_average.csv", c.subjects[0].path + "\n");
                return std::vector<std::string>{"--subjects", out + "/group_average.csv"};
            },
            [](const Cohort&, const std::string& out) {
                return "cannot write group table '" + out +
                       "/group_average.csv': it is the run's subject list";
            }},
        InputAsOutputCase{"LookUpTableAsProvenance",
                          [](const Cohort& c, const std::string& out, std::string& lut) {
                              lut = out + "/provenance.json";
                              write_file(lut, read_file(c.lut));
                              return std::vector<std::string>{c.subjects[0].path};
                          },
                          [](const Cohort&, const std::string& out) {
                              return "cannot write provenance record '" + out +
                                     "/provenance.json': it is the run's look-up table";
                          }},
        InputAsOutputCase{
            "SubjectImageAsAnotherSubjectsTable",
            [](const Cohort& c, const std::string& out, std::string&) {
                // A hard link has a path of its own and no link to follow, so comparing paths
                // would not reveal that it is the image; the two names share only device and inode
                // number. The file sits under the name of the first subject's table but is the
                // second subject's image.
                hard_link(c.subjects[1].path, out + "/" + c.subjects[0].id + "_ROIout.csv");
                return std::vector<std::string>{c.subjects[0].path, c.subjects[1].path};
            },
            [](const Cohort& c, const std::string& out) {
                return "cannot write ROI table '" + out + "/" + c.subjects[0].id +
                       "_ROIout.csv': it is the run's subject image '" + c.subjects[1].path + "'";
            }},
        InputAsOutputCase{
            "PairDataAsCombinedTable",
            [](const Cohort& c, const std::string& out, std::string&) {
                // The data file is never named on the command line, only its header is. The clash
                // is found only if the program also counts the files that belong to an image, and
                // the message therefore names both.
                soft_link(fs::path(c.subjects[5].path).replace_extension(".img"),
                          out + "/pair_combined.csv");
                return std::vector<std::string>{c.subjects[5].path};
            },
            [](const Cohort& c, const std::string& out) {
                const std::string data = fs::path(c.subjects[5].path).replace_extension(".img");
                return "cannot write ROI table '" + out + "/pair_combined.csv': it is '" + data +
                       "', a file of the run's subject image '" + c.subjects[5].path + "'";
            }},
        InputAsOutputCase{"SkeletonAsGroupTable",
                          [](const Cohort& c, const std::string& out, std::string&) {
                              soft_link(c.skeleton, out + "/group_nvoxels.csv");
                              return std::vector<std::string>{c.subjects[0].path};
                          },
                          [](const Cohort&, const std::string& out) {
                              return "cannot write group table '" + out +
                                     "/group_nvoxels.csv': it is the run's skeleton";
                          }}),
    [](const ::testing::TestParamInfo<InputAsOutputCase>& info) { return info.param.name; });

struct PlantedCase {
    const char* name;
    const char* file;  // in the output folder
    // Returns false with errno set when planting fails, which lets plain system calls serve as
    // plants and the test print the reason.
    std::function<bool(const std::string& path)> plant;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedFileTest : public CohortOutputFolder,
                        public ::testing::WithParamInterface<PlantedCase> {};

// Opening a FIFO planted in the folder would hold the run until a reader came.
TEST_P(PlantedFileTest, IsReplacedByTheTableNeverOpened) {
    // The expected tables come from a run in a folder with nothing planted, so the test needs no
    // stored copies.
    const std::map<std::string, std::string> expected = clean_run(two_subjects());
    const std::string planted = out_ + "/" + GetParam().file;
    ASSERT_TRUE(GetParam().plant(planted)) << std::strerror(errno);

    const ProgramResult result = run(two_subjects());

    ASSERT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> got = contents_of(out_);
    // symlink_status gives the type of the name itself, so this fails if the FIFO or socket is
    // still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(planted)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out_ + "/provenance.json")));
    got.erase("provenance.json");
    // The whole folder is compared, so any file that a clean run would not leave behind fails the
    // test too.
    EXPECT_EQ(got, expected);
}

// The table names are built from the IDs of two_subjects(), "subject01_FA" and "pair". A name that
// the run does not write would leave the planted file in place and test nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFileTest,
    ::testing::Values(
        PlantedCase{"FifoAsGroupTable", "group_average.csv",
                    [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        PlantedCase{"FifoAsSubjectTable", "subject01_FA_ROIout.csv",
                    [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        PlantedCase{"FifoAsProvenance", "provenance.json",
                    [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        PlantedCase{"SocketAsCombinedTable", "pair_combined.csv", make_socket}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

// Unlike a FIFO or socket at this name, which is replaced, a link to a device ends the run. The
// folder must then hold the link alone, without tables or a lock file.
TEST_F(CohortOutputFolder, ALinkToADeviceAsProvenanceIsRefusedBeforeAnythingIsWritten) {
    soft_link("/dev/null", out_ + "/provenance.json");
    const ProgramResult result = run(two_subjects());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "cannot write provenance record '" + out_ +
                              "/provenance.json': it is a symbolic link to a character device, "
                              "not to a regular file\n");
    EXPECT_EQ(folder_entries(out_), std::set<std::string>{"provenance.json"});
}

TEST_F(CohortOutputFolder, ASecondRunFailsAtOnceNamingTheRunThatHoldsTheFolder) {
    // This test's process stands for the first run.
    const std::string lock_path = out_ + "/" + lock_name;
    // Opened for writing as well, since a write lock needs a descriptor that is open for writing.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The zeroed start and length, with SEEK_SET below, make the lock cover the whole file however
    // long it grows.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // These locks belong to the process: a child does not inherit them, so the program started
    // below really meets a foreign lock, and the kernel can tell it the holder's PID. F_SETLK
    // fails at once instead of waiting.
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);

    // The descriptor must stay open during this run. Closing any descriptor of the file drops all
    // locks the process has on it, so the lock file must not be read here meanwhile either, as
    // contents_of would do.
    const ProgramResult second = run(two_subjects());
    ::close(fd);

    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "cannot use output folder '" + out_ + "': another run (process " +
                              std::to_string(::getpid()) + ") is writing there\n");
    // The refused run has written nothing, and it has left the other run's lock file alone.
    EXPECT_EQ(folder_entries(out_), std::set<std::string>{lock_name});

    // Once the folder is free, a run uses it, and leaves the lock file it found where it was.
    const ProgramResult third = run(two_subjects());
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(folder_entries(out_).count(lock_name), 1u);
    EXPECT_EQ(folder_entries(out_).count("group_average.csv"), 1u);
}

// A group table that cannot be written (a link to a folder at its name; a folder itself is
// found before any subject is read) ends the run after the subjects' tables and the other group
// table are written: the old record must not stand beside them.
TEST_F(CohortOutputFolder, ARunThatFailsWhileWritingLeavesNoOldProvenanceBesideItsTables) {
    const std::vector<SampleSubject>& all = cohort().subjects;
    std::vector<std::string> everyone;
    for (const SampleSubject& subject : all) everyone.push_back(subject.path);
    // The first run takes all subjects and the second only two, so a group table left over from
    // the first can be told from a new one.
    ASSERT_EQ(run(everyone).status, 0);
    ASSERT_TRUE(fs::exists(out_ + "/provenance.json"));
    // The name has to be free before the link can be made, as creating a link does not replace an
    // existing file.
    fs::remove(out_ + "/group_nvoxels.csv");
    fs::create_directory(dir_ + "/elsewhere");
    fs::create_directory_symlink(dir_ + "/elsewhere", out_ + "/group_nvoxels.csv");

    const ProgramResult result = run(two_subjects());

    EXPECT_EQ(result.status, 3);
    // Only the last line is compared, because the run may have reported other things before it
    // reached the group tables.
    EXPECT_EQ(split_lines(result.err).back(),
              "cannot write group table '" + out_ + "/group_nvoxels.csv': Is a directory");
    EXPECT_FALSE(fs::exists(out_ + "/provenance.json"));
    // Equal to the table of a clean run with two subjects, which shows that it was rewritten
    // before the failure and is not the one from the first run.
    EXPECT_EQ(read_file(out_ + "/group_average.csv"),
              clean_run(two_subjects()).at("group_average.csv"));
}

// A PID above the kernel's limit of 4194304 belongs to no process.
TEST_F(CohortOutputFolder, PartialFilesOfEndedRunsAreRemovedAndNothingElse) {
    const std::string dead = "99999999";
    // The test's own process, which is certain to be alive for as long as the program runs.
    const std::string alive = std::to_string(::getpid());
    struct Entry {
        std::string name;
        // Whether the run is expected to delete the entry.
        bool removed;
        bool folder = false;
    };
    // Removal needs everything at once: the exact form ".skelvane-partial-PID-number", a PID
    // without a process, and a file rather than a folder. Each of the later entries breaks at
    // least one of these: a living PID, another form of name, "x" in place of the number, or a
    // folder.
    const std::vector<Entry> entries = {
        {".skelvane-partial-" + dead + "-0", true},
        {".skelvane-partial-" + alive + "-0", false},
        // Names of an output with a tail are not the program's own.
        {"subject01_FA_ROIout.csv.partial-Ab3dE9", false},
        {"group_average.csv.partial-" + dead + "-2", false},
        {"provenance.json.partial-" + alive + "-0", false},
        {"notes.txt.partial-Ab3dE9", false},
        {"subject01_FA_ROIout.csv.partial-Ab3dE", false},
        {".skelvane-partial-" + dead + "-x", false},
        {".skelvane-partial-" + dead + "-1", false, true},
    };
    for (const Entry& entry : entries) {
        if (entry.folder) {
            fs::create_directory(out_ + "/" + entry.name);
        } else {
            write_file(out_ + "/" + entry.name, "left behind\n");
        }
    }

    const ProgramResult result = run(two_subjects());

    ASSERT_EQ(result.status, 0) << result.err;
    const std::set<std::string> left = folder_entries(out_);
    // Entries that must stay are checked as well as the one that must go, so a clean-up that takes
    // too much fails here.
    for (const Entry& entry : entries) {
        EXPECT_EQ(left.count(entry.name), entry.removed ? 0u : 1u) << entry.name;
    }
}

struct LongIdCase {
    const char* name;
    std::size_t id_length;
    bool fits;  // whether ID_combined.csv, the longer name, fits in NAME_MAX (255)
};

void PrintTo(const LongIdCase& c, std::ostream* os) { *os << c.name; }

class LongIdTest : public CohortOutputFolder, public ::testing::WithParamInterface<LongIdCase> {};

// The image is a copy of a sample under a long name, so the sample's reference tables are the
// expected result. Partial files must not be named after the output with a tail added: at the
// limit the output's name already has 255 bytes and any tail would be too long.
TEST_P(LongIdTest, WorksUpToTheFileSystemsNameLimit) {
    const SampleSubject& model = cohort().subjects[4];  // a plain .nii
    const std::string id(GetParam().id_length, 'L');
    const std::string image = dir_ + "/" + id + ".nii";
    fs::copy_file(model.path, image);

    const ProgramResult result = run({image});

    const std::string roi = out_ + "/" + id + "_ROIout.csv";
    const std::string combined = out_ + "/" + id + "_combined.csv";
    if (GetParam().fits) {
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(roi), read_file(cohort().reference(model.id, "ROIout")));
        EXPECT_EQ(read_file(combined), read_file(cohort().reference(model.id, "combined")));
    } else {
        // Its one subject failed, so none could be computed.
        EXPECT_EQ(result.status, 4);
        // The message is about the combined table even though the ROI table's name, 254 bytes with
        // this ID, would still fit.
        const std::string line =
            "subject '" + id + "': cannot write ROI table '" + combined + "': File name too long";
        // Searched for instead of compared whole, since other lines may stand around it.
        EXPECT_NE(result.err.find(line + "\n"), std::string::npos) << result.err;
    }
    // Checked after success and failure alike: neither may leave a partial file. The ID consists
    // of the letter L alone, so it cannot match by itself.
    const std::set<std::string> left = folder_entries(out_);
    for (const std::string& name : left) {
        EXPECT_EQ(name.find("partial"), std::string::npos) << name;
    }
}

// "_combined.csv" has 13 characters, so an ID of 242 gives 255, just within the limit, and 243
// gives 256. The image's own name, four characters longer than the ID, fits in both cases.
INSTANTIATE_TEST_SUITE_P(Cases, LongIdTest,
                         ::testing::Values(LongIdCase{"AtTheLimit", 242, true},
                                           LongIdCase{"BeyondIt", 243, false}),
                         [](const ::testing::TestParamInfo<LongIdCase>& info) {
                             return info.param.name;
                         });

// A FIFO opened for reading and writing lets the write end open at once; once the read end is
// closed, no one reads standard output before the program even starts.
TEST_F(CohortOutputFolder, HelpToAStandardOutputThatNoOneReadsIsAnError) {
    const std::string fifo = "'" + dir_ + "/stdout.fifo'";
    // The order matters. Descriptor 4 is opened first so that opening the FIFO for writing finds a
    // reader and does not block; closing 4 then removes the only reader. The name can be deleted
    // because descriptor 1 keeps the FIFO itself in being.
    const std::string setup = "mkfifo " + fifo + " && exec 4<>" + fifo + " && exec 1>" + fifo +
                              " && exec 4<&- && rm " + fifo;
    const ProgramResult result =
        run_program("/bin/bash", {"-c", setup + "; exec \"$0\" \"$@\"", cohort_exe, "--help"});
    // Writing to a pipe without a reader raises SIGPIPE, whose default action would end the
    // program without a word. An exit status of 1 with a message requires that the failed write be
    // noticed and reported.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "cannot write to standard output: Broken pipe\n");
}

}  // namespace
