// Runs the real skelvane_cohort_exe where another user of the machine may have been first: in a
// sticky world-writable folder such as /tmp, with folders, links, FIFOs and records planted at
// the names a run uses. A second user, made for the test, plants them where the case needs one.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "other_user.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string cohort_exe = COHORT_EXE;
// The plants, the expected messages and the journal checks share this name, which must be the one
// the program uses in its output folder.
const char* const journal_name = ".skelvane-cohort.journal";

// Long enough for the sample cohort on a loaded machine, short against a run held by a FIFO.
const std::string time_limit = "60";

// Each test gets a new folder holding a sticky shared folder, a home with another study's files
// and a subject table, while the sample cohort is made once for the suite. Tests plant something,
// start the program through run(), and compare the tree with contents_of(). arguments() and
// two_subjects() are public because the cases' plants are free functions that get the fixture as a
// const reference.
class SharedFolder : public SampleCohortSuite {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<TempFolder>("shared-folder");
        dir_ = temp_->path();
        // The second user must reach the shared folder inside.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        shared_ = dir_ + "/shared";
        // The mode is set by chmod after the folder is made, as the umask would cut it at
        // creation. 01777 lets each user add entries, while the sticky bit keeps users from
        // removing or renaming one another's.
        fs::create_directory(shared_);
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
        // The victim's other study, which no run here may touch.
        home_ = dir_ + "/home";
        fs::create_directory(home_);
        // These files have names that a run writes itself, group_average.csv in a metric folder
        // and provenance.json in the output folder. A run that followed a link into this home
        // would therefore overwrite them, and the comparison of contents would show it.
        write_file(home_ + "/group_average.csv", "another study's table\n");
        write_file(home_ + "/provenance.json", "{\"another\": \"study\"}\n");
        table_ = dir_ + "/study.csv";
        // The column FA makes the run use a metric folder FA inside its output folder. The paths
        // are those of two_subjects(), but the IDs are s1 and s2 instead of the file names.
        write_file(table_, "id,FA\ns1," + cohort().subjects[0].path + "\ns2," +
                               cohort().subjects[1].path + "\n");
    }
    void TearDown() override { temp_.reset(); }

  public:
    // For the cases' plants, which run the program first.
    std::vector<std::string> arguments(const std::string& out,
                                       const std::vector<std::string>& extra) const {
        std::vector<std::string> args{"--lut",   cohort().lut,   "--skeleton", cohort().skeleton,
                                      "--atlas", cohort().atlas, "--out",      out};
        // The extra arguments come last, so a case can add subject images, a subject table or
        // --resume without touching the common ones.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::vector<std::string> two_subjects() const {
        return {cohort().subjects[0].path, cohort().subjects[1].path};
    }

  protected:
    // The run, under a time limit: a run that waits on a FIFO ends with timeout's 124.
    ProgramResult run(const std::string& out, const std::vector<std::string>& extra) const {
        // timeout sends TERM after 60 seconds, and KILL 5 seconds later to a program that is still
        // there. A run that ends in time passes its own status through, so 124 stands apart from
        // the statuses the cases expect.
        std::vector<std::string> args{"-k", "5", time_limit, cohort_exe};
        for (const std::string& arg : arguments(out, extra)) args.push_back(arg);
        return run_program(system_program("timeout"), args, nifti_env);
    }

    // What a run of the same subjects writes in a folder that held nothing, but provenance.json.
    std::map<std::string, std::string> clean_run(const std::vector<std::string>& extra) const {
        // The run has a folder of its own beside the one under test and removes it again, so it
        // neither uses nor disturbs what a case planted there.
        const std::string clean = dir_ + "/clean";
        const ProgramResult result = run(clean, extra);
        // A function that returns a value cannot use the ASSERT macros, so a failure is recorded
        // here and the comparison in the caller still goes on.
        EXPECT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> files = contents_of(clean);
        fs::remove_all(clean);
        // Callers must erase provenance.json from their own map as well before they compare, or
        // the two would differ by that entry.
        files.erase("provenance.json");
        return files;
    }

    // Every file below `folder` by its path in it, with its bytes; a link or a folder as "".
    static std::map<std::string, std::string> contents_of(const std::string& folder) {
        std::map<std::string, std::string> contents;
        // The iterator does not enter folders through symbolic links, so a planted link to the
        // home adds no second copy of the files there.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const fs::path& path = entry.path();
            // symlink_status looks at the entry itself and not at a link's target. That keeps
            // read_file away from a FIFO, where it would block, and from a link to /dev/zero,
            // which has no end.
            const bool file = fs::is_regular_file(fs::symlink_status(path));
            contents[fs::relative(path, folder).string()] = file ? read_file(path) : "";
        }
        return contents;
    }

    std::unique_ptr<TempFolder> temp_;
    // The four paths lie in temp_, so they are valid from SetUp until TearDown removes the folder.
    std::string dir_, shared_, home_, table_;
};

std::string uid_text(const OtherUser& user) { return "(uid " + std::to_string(user.uid()) + ")"; }

// A case is built before any temporary folder or second user exists, so it holds functions that
// receive these when the test runs instead of finished paths and messages.
struct RefusedFolderCase {
    const char* name;
    // Where the second user cannot be made, the test is skipped with the reason instead of
    // failing.
    bool needs_user;
    bool from_table;  // the subjects from a subject table, each metric in a folder of its own
    // Makes what the run finds; returns its --out.
    std::function<std::string(const SharedFolder&, const std::string& dir,
                              const std::string& shared, const std::string& home, const OtherUser&)>
        plant;
    // The one line, with OUT for the --out given.
    std::function<std::string(const OtherUser&)> error;
};

// Failures show the case's name instead of the bytes of its function objects.
void PrintTo(const RefusedFolderCase& c, std::ostream* os) { *os << c.name; }

// SharedFolder already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RefusedFolderTest : public SharedFolder,
                          public ::testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(RefusedFolderTest, IsOneLineBeforeAnythingIsReadOrWritten) {
    const RefusedFolderCase& c = GetParam();
    const OtherUser user;
    if (c.needs_user && !user.made()) GTEST_SKIP() << user.why_not();
    const std::string out = c.plant(*this, dir_, shared_, home_, user);
    // The snapshot is taken after the plant and covers the whole temporary folder: the planted
    // entries, the shared folder, the home and the subject table. An entry added, removed or
    // changed by the run in one of them makes the last comparison fail.
    const std::map<std::string, std::string> before = contents_of(dir_);

    const ProgramResult result =
        run(out, c.from_table ? std::vector<std::string>{"--subjects", table_} : two_subjects());

    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    // OUT is replaced by the path exactly as it was given, so a final slash must come back in the
    // message too. Comparing the whole text also rules out a second line.
    EXPECT_EQ(result.err, replaced(c.error(user), "OUT", out) + "\n");
    EXPECT_EQ(contents_of(dir_), before);
}

// Runs a planting command as the second user, so that what it makes belongs to that user. A
// command that fails is reported here, at its source, rather than as a puzzling message from the
// run later.
ProgramResult as(const OtherUser& user, const std::vector<std::string>& command) {
    const ProgramResult result = user.run(command);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFolderTest,
    ::testing::Values(
        // The attack on a lab's shared scratch: the folder is the other user's, open to all,
        // and its metric folder leads into the victim's home.
        RefusedFolderCase{"AnotherUsersOpenFolderWithAPlantedMetricLink", true, true,
                          [](const SharedFolder&, const std::string&, const std::string& shared,
                             const std::string& home, const OtherUser& user) {
                              // An explicit -m mode is not cut by the umask, so the folder is open
                              // to all users as the case needs.
                              as(user, {"mkdir", "-m", "0777", shared + "/out2"});
                              as(user, {"ln", "-s", home, shared + "/out2/FA"});
                              return shared + "/out2";
                          },
                          [](const OtherUser& user) {
                              // The message names OUT and not OUT/FA: the owner of the output
                              // folder is judged before the link inside it matters.
                              return "cannot use output folder 'OUT': it belongs to another "
                                     "user " +
                                     uid_text(user);
                          }},
        RefusedFolderCase{"OutputFolderIsALinkPlantedByAnotherUser", true, false,
                          [](const SharedFolder&, const std::string&, const std::string& shared,
                             const std::string& home, const OtherUser& user) {
                              as(user, {"ln", "-s", home, shared + "/out2"});
                              return shared + "/out2";
                          },
                          [](const OtherUser&) {
                              // The link also belongs to the second user, but the message speaks
                              // of the link. Its target, the home, is the caller's own, so a check
                              // of the target's owner alone would have let it pass.
                              return "cannot use output folder 'OUT': it is a symbolic link";
                          }},
        // A final slash makes a path lead through a link; it must not here.
        RefusedFolderCase{"OutputFolderIsALinkNamedWithAFinalSlash", true, false,
                          [](const SharedFolder&, const std::string&, const std::string& shared,
                             const std::string& home, const OtherUser& user) {
                              as(user, {"ln", "-s", home, shared + "/out2"});
                              // With the slash, even lstat would report the folder behind the
                              // link. The program can thus see the link only if it looks at the
                              // name without the slash.
                              return shared + "/out2/";
                          },
                          [](const OtherUser&) {
                              return "cannot use output folder 'OUT': it is a symbolic link";
                          }},
        RefusedFolderCase{"OutputFolderOfAnotherUser", true, false,
                          [](const SharedFolder&, const std::string&, const std::string& shared,
                             const std::string&, const OtherUser& user) {
                              // Mode 0755 keeps other users from writing, so the owner alone is
                              // the reason for refusing this folder.
                              as(user, {"mkdir", "-m", "0755", shared + "/out2"});
                              return shared + "/out2";
                          },
                          [](const OtherUser& user) {
                              return "cannot use output folder 'OUT': it belongs to another "
                                     "user " +
                                     uid_text(user);
                          }},
        RefusedFolderCase{"MetricFolderIsALink", false, true,
                          [](const SharedFolder&, const std::string& dir, const std::string&,
                             const std::string& home, const OtherUser&) {
                              fs::create_directory(dir + "/out");
                              // The caller makes both the folder and the link, so no second user
                              // is needed: a link at a metric's name is refused whoever owns it.
                              fs::create_directory_symlink(home, dir + "/out/FA");
                              return dir + "/out";
                          },
                          [](const OtherUser&) {
                              return "cannot use output folder 'OUT/FA': it is a symbolic link";
                          }},
        RefusedFolderCase{"MetricFolderOfAnotherUser", true, true,
                          [](const SharedFolder&, const std::string& dir, const std::string&,
                             const std::string&, const OtherUser& user) {
                              fs::create_directories(dir + "/out/FA");
                              // Only FA is handed over, and OUT stays the caller's, so the check
                              // has to reach the metric folders too. Giving a folder to another
                              // user takes root's rights, which is why the case depends on the
                              // second user.
                              EXPECT_EQ(::chown((dir + "/out/FA").c_str(), user.uid(), user.gid()),
                                        0);
                              return dir + "/out";
                          },
                          [](const OtherUser& user) {
                              return "cannot use output folder 'OUT/FA': it belongs to another "
                                     "user " +
                                     uid_text(user);
                          }},
        RefusedFolderCase{"OwnFolderWritableByTheOtherUsersGroup", true, false,
                          [](const SharedFolder&, const std::string& dir, const std::string&,
                             const std::string&, const OtherUser& user) {
                              const std::string out = dir + "/out";
                              fs::create_directory(out);
                              // The owner stays the caller and just the group changes, so the
                              // group's write permission from the next line is the one thing wrong
                              // with this folder.
                              EXPECT_EQ(::chown(out.c_str(), ::geteuid(), user.gid()), 0);
                              EXPECT_EQ(::chmod(out.c_str(), 0775), 0);
                              return out;
                          },
                          [](const OtherUser& user) {
                              // getgrgid returns null for a group without an entry, and the
                              // question mark then stands for its name. The name is copied into a
                              // string at once, as the entry lies in storage that a later call may
                              // overwrite.
                              const group* entry = ::getgrgid(user.gid());
                              return "cannot use output folder 'OUT': the users of group '" +
                                     std::string(entry ? entry->gr_name : "?") +
                                     "' may write in it";
                          }},
        RefusedFolderCase{"OwnFolderWritableByEveryUser", false, false,
                          [](const SharedFolder&, const std::string& dir, const std::string&,
                             const std::string&, const OtherUser&) {
                              const std::string out = dir + "/out";
                              fs::create_directory(out);
                              // Mode 0777 has no sticky bit. That is the difference from the
                              // shared folder itself, which the next case gives as --out and for
                              // which another message is expected.
                              EXPECT_EQ(::chmod(out.c_str(), 0777), 0);
                              return out;
                          },
                          [](const OtherUser&) {
                              return "cannot use output folder 'OUT': every user may write in it";
                          }},
        RefusedFolderCase{"TheStickyFolderItself", false, false,
                          [](const SharedFolder&, const std::string&, const std::string& shared,
                             const std::string&, const OtherUser&) { return shared; },
                          [](const OtherUser&) {
                              // The shared folder has mode 01777, and here the message adds a way
                              // out, to name a folder inside it. The test after these cases shows
                              // that such a folder is accepted.
                              return "cannot use output folder 'OUT': it is a shared folder that "
                                     "every user may write in; name a folder inside it";
                          }}),
    [](const ::testing::TestParamInfo<RefusedFolderCase>& info) { return info.param.name; });

// A folder made by the run, with its missing parent, and one the caller made before.
TEST_F(SharedFolder, AFolderInsideAStickyFolderIsMadeAndWrittenAsAnyOther) {
    // The expected files are written outside the shared folder, so equality means that the place
    // of the output folder changes no name and no byte, apart from provenance.json.
    const std::map<std::string, std::string> expected = clean_run(two_subjects());
    fs::create_directory(shared_ + "/made");
    // For the first path the run has to make both mine and run1, while the second already exists,
    // empty and owned by the caller.
    for (const std::string& out : {shared_ + "/mine/run1", shared_ + "/made"}) {
        const ProgramResult result = run(out, two_subjects());
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> got = contents_of(out);
        got.erase("provenance.json");
        EXPECT_EQ(got, expected) << out;
        struct stat info;
        // lstat describes the name itself, so a link to a folder would fail the next check where
        // stat would accept it.
        ASSERT_EQ(::lstat(out.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

// As with the folder cases, functions stand in for values that are known only when the test runs.
// The plant may start the program itself to get a real record, and so it receives the fixture.
struct RecordCase {
    const char* name;
    bool needs_user;
    // Makes what --resume finds in `out`, which a first run may have written; returns the
    // subject arguments of the resumed run.
    std::function<std::vector<std::string>(const SharedFolder&, const std::string& out,
                                           const std::string& dir, const OtherUser&)>
        plant;
    // 0 when the run sets the record aside and completes without it, 3 when the planted entry also
    // stops the run from writing its own record.
    int status;
    // The whole standard error, with OUT for the output folder, when the run fails; otherwise
    // its first line.
    std::function<std::string(const OtherUser&)> err;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class UntrustedRecordTest : public SharedFolder,
                            public ::testing::WithParamInterface<RecordCase> {};

// A record that is not the caller's own regular file is never opened in a way that waits, and
// never trusted: the run says so and reads every subject, or ends with one line.
TEST_P(UntrustedRecordTest, IsNamedAndNeverWaitedForNorTrusted) {
    const RecordCase& c = GetParam();
    const OtherUser user;
    if (c.needs_user && !user.made()) GTEST_SKIP() << user.why_not();
    const std::string out = dir_ + "/out";
    fs::create_directory(out);
    std::vector<std::string> args = c.plant(*this, out, dir_, user);
    // The clean run gets the same subjects without --resume, which is added afterwards, so it
    // shows what reading both subjects gives.
    const std::map<std::string, std::string> expected = clean_run(args);
    args.push_back("--resume");

    const ProgramResult result = run(out, args);

    // This comes first so that a blocked run is reported as such and ends the test, instead of
    // showing up as one wrong status among other failures.
    ASSERT_NE(result.status, 124) << "the run waited on a record";
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string err = replaced(c.err(user), "OUT", out);
    // A failing run has nothing to compare with the clean one, so its whole standard error is
    // checked and the test ends.
    if (c.status != 0) {
        EXPECT_EQ(result.err, err);
        return;
    }
    // A run that goes on also reports its progress, so just the first line is fixed. The progress
    // line for 2/2 then shows that the count reached both subjects.
    EXPECT_EQ(split_lines(result.err).at(0), err);
    EXPECT_EQ(lines_starting_with(result.err, "2/2 subjects").size(), 1u) << result.err;
    std::map<std::string, std::string> got = contents_of(out);
    // The run must have written a new provenance record that says nothing of a resumed run. Where
    // a FIFO was planted, this read would block had the run not put a regular file in its place.
    EXPECT_EQ(read_file(out + "/provenance.json").find("\"resumed\""), std::string::npos);
    got.erase("provenance.json");
    // Names count as well as bytes, so a journal left behind in this folder but not in the clean
    // one would fail here.
    EXPECT_EQ(got, expected);
}

// A journal of two subjects, as a run that failed on its last group table leaves it.
void leave_journal(const std::string& out, const std::string& dir,
                   const std::vector<std::string>& run_args) {
    fs::create_directory(dir + "/elsewhere");
    // The link leads to a folder, so the group table cannot be written and the run ends with
    // status 3 after its subjects are done. That is what keeps the journal in place with both
    // subjects in it.
    fs::create_directory_symlink(dir + "/elsewhere", out + "/group_nvoxels.csv");
    const ProgramResult failed = run_program(cohort_exe, run_args, nifti_env);
    EXPECT_EQ(failed.status, 3) << failed.err;
    // Two subjects make three lines, as one line stands before them. This check makes sure that a
    // usable journal exists before its owner is changed.
    EXPECT_EQ(split_lines(read_file(out + "/" + journal_name)).size(), 3u);
    // This removes the link and not the folder it leads to. Left in place, it would make the
    // resumed run fail too, for a reason the case is not about.
    fs::remove(out + "/group_nvoxels.csv");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedRecordTest,
    ::testing::Values(
        RecordCase{"FifoAtProvenance", false,
                   [](const SharedFolder& f, const std::string& out, const std::string&,
                      const OtherUser&) {
                       // Opening a FIFO for reading in the ordinary way waits for a writer, and
                       // here none comes. A run that did so would be stopped by the time limit.
                       EXPECT_EQ(::mkfifo((out + "/provenance.json").c_str(), 0644), 0);
                       return f.two_subjects();
                   },
                   0,
                   [](const OtherUser&) {
                       return "not resuming: cannot read provenance record 'OUT/provenance.json': "
                              "it is a FIFO, not a regular file; every subject is read";
                   }},
        RecordCase{"FifoAtTheJournal", false,
                   [](const SharedFolder& f, const std::string& out, const std::string&,
                      const OtherUser&) {
                       EXPECT_EQ(::mkfifo((out + "/" + journal_name).c_str(), 0644), 0);
                       return f.two_subjects();
                   },
                   0,
                   [](const OtherUser&) {
                       return std::string("not resuming: cannot read run journal 'OUT/") +
                              journal_name +
                              "': it is a FIFO, not a regular file; every subject is read";
                   }},
        RecordCase{"LinkToDevZeroAtProvenance", false,
                   [](const SharedFolder& f, const std::string& out, const std::string&,
                      const OtherUser&) {
                       // Reading /dev/zero never reaches an end, so a run that followed the link
                       // to read a record could not finish.
                       fs::create_symlink("/dev/zero", out + "/provenance.json");
                       return f.two_subjects();
                   },
                   3,
                   [](const OtherUser&) {
                       // Two lines are expected because the name is used twice: the record is
                       // first refused for reading, which does not stop the run, and then for
                       // writing, which ends it with status 3.
                       return "not resuming: cannot read provenance record 'OUT/provenance.json': "
                              "it is a symbolic link; every subject is read\n"
                              "cannot write provenance record 'OUT/provenance.json': it is a "
                              "symbolic link to a character device, not to a regular file\n";
                   }},
        RecordCase{"LinkToDevZeroAtTheJournal", false,
                   [](const SharedFolder& f, const std::string& out, const std::string&,
                      const OtherUser&) {
                       fs::create_symlink("/dev/zero", out + "/" + journal_name);
                       return f.two_subjects();
                   },
                   3,
                   [](const OtherUser&) {
                       // The journal takes the same course as the provenance record, with a
                       // refusal to read and then a refusal to write, but under its own name and
                       // wording.
                       const std::string journal = std::string("OUT/") + journal_name;
                       return "not resuming: cannot read run journal '" + journal +
                              "': it is a symbolic link; every subject is read\n"
                              "cannot write run journal '" +
                              journal +
                              "': it is a symbolic link to a character device, not to a "
                              "regular file\n";
                   }},
        // A record that would resume every subject, were it the caller's.
        RecordCase{"ProvenanceOfAnotherUser", true,
                   [](const SharedFolder& f, const std::string& out, const std::string&,
                      const OtherUser& user) {
                       // A complete run with the same arguments writes the record, so its content
                       // fits the resumed run and the changed owner is left as the one reason to
                       // refuse it.
                       const ProgramResult first =
                           run_program(cohort_exe, f.arguments(out, f.two_subjects()), nifti_env);
                       EXPECT_EQ(first.status, 0) << first.err;
                       EXPECT_EQ(
                           ::chown((out + "/provenance.json").c_str(), user.uid(), user.gid()), 0);
                       return f.two_subjects();
                   },
                   0,
                   [](const OtherUser& user) {
                       return "not resuming: cannot read provenance record 'OUT/provenance.json': "
                              "it belongs to another user " +
                              uid_text(user) + "; every subject is read";
                   }},
        RecordCase{"JournalOfAnotherUser", true,
                   [](const SharedFolder& f, const std::string& out, const std::string& dir,
                      const OtherUser& user) {
                       // The journal is made with the same output folder and subjects as the
                       // resumed run, so it would be taken up if it still belonged to the caller.
                       leave_journal(out, dir, f.arguments(out, f.two_subjects()));
                       EXPECT_EQ(
                           ::chown((out + "/" + journal_name).c_str(), user.uid(), user.gid()), 0);
                       return f.two_subjects();
                   },
                   0,
                   [](const OtherUser& user) {
                       return std::string("not resuming: cannot read run journal 'OUT/") +
                              journal_name + "': it belongs to another user " + uid_text(user) +
                              "; every subject is read";
                   }}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// A folder at the name of an output file is something no write can replace with a table, so each
// case picks one kind of output and expects the message for that kind.
struct OutputNameCase {
    const char* name;
    bool from_table;
    // The path may have a folder of its own, such as FA/group_average.csv, and its parents are
    // then made with it.
    const char* folder;  // made at an output's name, in the output folder
    const char* error;   // with OUT for the output folder
};

void PrintTo(const OutputNameCase& c, std::ostream* os) { *os << c.name; }

class FolderAtOutputNameTest : public SharedFolder,
                               public ::testing::WithParamInterface<OutputNameCase> {};

// Found before the first subject is read: no subject's table is written, nothing is told of
// any subject, and the journal is never made.
TEST_P(FolderAtOutputNameTest, EndsTheRunBeforeAnySubject) {
    const OutputNameCase& c = GetParam();
    const std::string out = dir_ + "/out";
    fs::create_directories(out + "/" + c.folder);
    // Both rounds use the same output folder, as the first must leave nothing behind that changes
    // the second. With --resume the message stays the same single line, even where the folder
    // stands at the name of a record that would be read.
    for (const bool resume : {false, true}) {
        std::vector<std::string> args =
            c.from_table ? std::vector<std::string>{"--subjects", table_} : two_subjects();
        if (resume) args.push_back("--resume");

        const ProgramResult result = run(out, args);

        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, replaced(c.error, "OUT", out) + "\n");
        std::set<std::string> expected{c.folder};
        if (c.from_table) expected = {"FA", std::string(c.folder)};
        std::set<std::string> got;
        for (const auto& entry : contents_of(out)) got.insert(entry.first);
        EXPECT_EQ(got, expected);
    }
}

// The combined table is the second subject's, so finding it before any work means that the names
// for all subjects are checked ahead and not as each is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderAtOutputNameTest,
    ::testing::Values(
        OutputNameCase{"Provenance", false, "provenance.json",
                       "cannot write provenance record 'OUT/provenance.json': Is a directory"},
        OutputNameCase{"TheJournal", false, ".skelvane-cohort.journal",
                       "cannot write run journal 'OUT/.skelvane-cohort.journal': Is a directory"},
        OutputNameCase{"ALastSubjectsCombinedTable", false, "subject02_FA_combined.csv",
                       "cannot write ROI table 'OUT/subject02_FA_combined.csv': Is a directory"},
        OutputNameCase{"AMetricsGroupTable", true, "FA/group_average.csv",
                       "cannot write group table 'OUT/FA/group_average.csv': Is a directory"},
        OutputNameCase{"TheLongGroupTable", true, "group_long.csv",
                       "cannot write group table 'OUT/group_long.csv': Is a directory"}),
    [](const ::testing::TestParamInfo<OutputNameCase>& info) { return info.param.name; });

TEST_F(SharedFolder, IdsThatAreNotUtf8AreRefusedBeforeAnyWork) {
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // written together, \xFF1 would be one escape too large for a char. The byte FF occurs nowhere
    // in valid UTF-8.
    const std::string image = dir_ +
                              "/s\xFF"
                              "1.nii.gz";
    // The file is a copy of a good image, so its name is the only thing to refuse.
    fs::copy_file(cohort().subjects[0].path, image);
    const std::string table = dir_ + "/bad.csv";
    write_file(table, "id,FA\ns1," + cohort().subjects[1].path + "\n# next\nb\xC3(," +
                          cohort().subjects[0].path + "\n");
    // In messages the byte appears as the four characters \xFF, so the error text itself remains
    // valid UTF-8.
    const std::string shown = dir_ + "/s\\xFF1.nii.gz";
    const struct {
        std::vector<std::string> subjects;
        std::string error;
    } cases[] = {
        {{cohort().subjects[1].path, image},
         "cannot run cohort: the ID 's\\xFF1' of subject image '" + shown + "' is not valid UTF-8"},
        {{"--subjects", table},
         "cannot read subject table '" + table +
             "': line 4, column 1: ID 'b\\xC3(' is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const std::string out = dir_ + "/out";
        const ProgramResult result = run(out, c.subjects);
        // Refused subjects end the run with status 2, while the refused folders and outputs above
        // give 3.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error + "\n");
        // The output folder did not exist before, so its absence shows that the IDs are checked
        // before the run makes anything. It also lets both cases use the same path.
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
