// The subject table, the ID rules and the default number of jobs, without running a cohort.
#include "subjects/subject_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "running/core_count.h"
#include "subjects/cohort_subjects.h"
#include "subjects/subject_id.h"
#include "temp_folder.h"

namespace {

using namespace std::string_literals;

// A folder holding an empty file for every image a table names: the table is checked for
// images being there, not for what they hold.
class SubjectTableTest : public ::testing::Test {
  protected:
    // Google Test builds a fresh fixture for each test, so this runs before every test body. The
    // members declared below are already initialised here, so dir_ can be used. The two halves
    // pair.hdr and pair.img let a table name the image as plain "pair", while s1/RD.nii.gz and
    // other names not listed here stay absent for the cases that need a missing image.
    SubjectTableTest() {
        for (const char* name : {"s1/FA.nii.gz", "s1/MD.nii.gz", "s2/FA.nii.gz", "s2/MD.nii.gz",
                                 "a,b/FA.nii.gz", "pair.hdr", "pair.img"}) {
            // Images share folders and the pair lies directly in dir_, so the parent is often
            // there already; create_directories takes an existing folder as success.
            std::filesystem::create_directories(
                std::filesystem::path(dir_ + "/" + name).parent_path());
            write_file(dir_ + "/" + name, "");
        }
    }

    // Puts the text on disk at table_ and hands the same text back, since the functions under test
    // take the table's path and its content as separate arguments. The path serves for messages
    // and as the base of relative image names. It can be const because only the disk changes, not
    // the fixture.
    std::string table_with(const std::string& content) const {
        write_file(table_, content);
        return content;
    }

    // "id=image|image" for each subject.
    static std::vector<std::string> rows_of(const CohortSubjects& cohort) {
        std::vector<std::string> rows;
        for (const Subject& subject : cohort.subjects) {
            std::string row = subject.id + "=";
            // The separator depends on the position, not on the image being present, so a metric
            // without an image keeps its place: with FA and MD, a missing MD gives
            // "p1=DIR/s1/FA.nii.gz|" and a missing FA gives "p1=|DIR/s1/MD.nii.gz".
            for (std::size_t m = 0; m < subject.images.size(); ++m) {
                row += (m ? "|" : "") + subject.images[m];
            }
            rows.push_back(row);
        }
        return rows;
    }

    // The order of these three matters: members are initialised as declared, and each takes its
    // value from the one before. Moving table_ or dir_ up would read a string or folder that is
    // not yet constructed.
    const TempFolder temp_{"subject-table"};
    const std::string dir_ = temp_.path();
    const std::string table_ = dir_ + "/study.csv";
};

// One table that must parse. The metrics are expected in the order of the header and the rows in
// the order of the file, both compared as whole vectors, so a change of order fails as much as a
// wrong value.
struct TableCase {
    const char* name;
    std::string content;
    std::vector<std::string> metrics;
    // "id=image|image" with DIR for the table's folder
    std::vector<std::string> rows;
};

// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// SubjectTableTest already derives from ::testing::Test, so only the parameter interface is added;
// deriving from TestWithParam as well would bring in a second Test base.
class GoodTableTest : public SubjectTableTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(GoodTableTest, GivesEachSubjectItsImageOfEveryMetric) {
    const TableCase& c = GetParam();
    const std::string content = table_with(c.content);
    // Fatal on purpose: if the text is not even recognised as a table, the comparisons after the
    // parse would say nothing useful.
    ASSERT_TRUE(is_subject_table(content));
    const CohortSubjects cohort = parse_subject_table(table_, content);
    EXPECT_TRUE(cohort.from_table);
    EXPECT_EQ(cohort.metrics, c.metrics);
    std::vector<std::string> expected;
    // The temporary folder is known only at run time, so the cases write DIR for it. A row with
    // two images holds DIR twice, and both must be filled in for the comparison to hold.
    for (const std::string& row : c.rows) expected.push_back(replaced(row, "DIR", dir_));
    EXPECT_EQ(rows_of(cohort), expected);
}

// The TSV case lists MD before FA and subject b before a, to show that nothing is sorted. Blanks
// around a cell are dropped, and a line of blanks alone counts as empty. Within quotes a comma is
// text and a doubled quote is one quote, so the quoted ID reads as x, "y". Two tabs in a row
// enclose an empty cell and are not merged into one separator, which would shift MD into the FA
// column.
INSTANTIATE_TEST_SUITE_P(
    Tables, GoodTableTest,
    ::testing::Values(
        TableCase{"Csv",
                  "id,FA,MD\nsub-01,s1/FA.nii.gz,s1/MD.nii.gz\nsub-02,s2/FA.nii.gz,s2/MD.nii.gz\n",
                  {"FA", "MD"},
                  {"sub-01=DIR/s1/FA.nii.gz|DIR/s1/MD.nii.gz",
                   "sub-02=DIR/s2/FA.nii.gz|DIR/s2/MD.nii.gz"}},
        TableCase{"TsvWithCrLfAndNoLastLineFeed",
                  "id\tMD\tFA\r\nb\ts2/MD.nii.gz\ts2/FA.nii.gz\r\na\ts1/MD.nii.gz\ts1/FA.nii.gz",
                  {"MD", "FA"},
                  {"b=DIR/s2/MD.nii.gz|DIR/s2/FA.nii.gz", "a=DIR/s1/MD.nii.gz|DIR/s1/FA.nii.gz"}},
        TableCase{"ByteOrderMarkBlanksCommentsAndEmptyLines",
                  "\xEF\xBB\xBFid, FA\n# site 1\n\n  p1 ,  s1/FA.nii.gz \n   \n",
                  {"FA"},
                  {"p1=DIR/s1/FA.nii.gz"}},
        TableCase{"QuotedCellWithACommaAndAQuote",
                  "id,FA\n\"x, \"\"y\"\"\",\"a,b/FA.nii.gz\"\n",
                  {"FA"},
                  {"x, \"y\"=DIR/a,b/FA.nii.gz"}},
        TableCase{"ABarePairName", "id,FA\np2,pair\n", {"FA"}, {"p2=DIR/pair"}},
        // An empty metric cell is a metric not acquired: the subject has no image of it.
        TableCase{"EmptyCellIsNotAcquired",
                  "id,FA,MD\np1,s1/FA.nii.gz,\n",
                  {"FA", "MD"},
                  {"p1=DIR/s1/FA.nii.gz|"}},
        TableCase{"EmptyFirstCellOfATsvIsNotAcquired",
                  "id\tFA\tMD\np1\t\ts1/MD.nii.gz\n",
                  {"FA", "MD"},
                  {"p1=|DIR/s1/MD.nii.gz"}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// A study's own participants table: the ID column by any of its usual names, sessions and
// sites carried, with --metrics the other columns too.
struct StudyCase {
    const char* name;
    std::string content;
    // What --metrics would name. When it is left empty, the columns other than the ID, session and
    // site are the metrics; when it is given, the columns it leaves out are carried instead.
    std::vector<std::string> metrics_given;
    std::vector<std::string> metrics;
    // Names of the carried columns. Session and site come first and under these plain names
    // however the header spells them: "Site_ID" is expected as "site".
    std::vector<std::string> carried;
    // Tells whether the table has a session column, not whether each subject has a session: it is
    // true in the case where the first p1 leaves the cell empty.
    bool sessions;
    bool sites;
    // "id|session|carried,...=image|image" with DIR for the table's folder, then the stem
    std::vector<std::string> rows;
};

void PrintTo(const StudyCase& c, std::ostream* os) { *os << c.name; }

class StudyTableTest : public SubjectTableTest, public ::testing::WithParamInterface<StudyCase> {};

TEST_P(StudyTableTest, CarriesSessionsSitesAndCovariates) {
    const StudyCase& c = GetParam();
    const std::string content = table_with(c.content);
    ASSERT_TRUE(is_subject_table(content));
    // IdRule::name with false is the combination that goes with a table. IdRule::bids with true is
    // refused for a table, as ATableComesAloneWithTheIdsItGives checks further down.
    const CohortSubjects cohort =
        cohort_of(table_, content, {}, IdRule::name, false, c.metrics_given);
    EXPECT_EQ(cohort.metrics, c.metrics);
    EXPECT_EQ(cohort.carried, c.carried);
    EXPECT_EQ(cohort.has_sessions, c.sessions);
    EXPECT_EQ(cohort.has_sites, c.sites);
    std::vector<std::string> rows;
    for (const Subject& subject : cohort.subjects) {
        // The session shows up twice in a row, once as the subject's own field and again as the
        // first carried value, so "p1|1|1,A,34,F=" checks both places against each other.
        std::string row = subject.id + "|" + subject.session + "|";
        for (std::size_t k = 0; k < subject.carried.size(); ++k) {
            // The values are joined without quoting, so a value that holds a comma looks like two:
            // age "41, about" gives "1,B,41, about,M", which is four values and not five.
            row += (k ? "," : "") + subject.carried[k];
        }
        row += "=";
        for (std::size_t m = 0; m < subject.images.size(); ++m) {
            row += (m ? "|" : "") + subject.images[m];
        }
        // The file stem comes from the ID and the session together, so one ID with two sessions
        // gets two stems. A subject without a session has the bare ID as its stem.
        rows.push_back(row + " " + subject_file_stem(subject));
    }
    std::vector<std::string> expected;
    for (const std::string& row : c.rows) expected.push_back(replaced(row, "DIR", dir_));
    EXPECT_EQ(rows, expected);
}

// The stem gains "ses-" only where the session lacks it: session "ses-01" of sub-01 gives
// sub-01_ses-01, and session "1" of p1 gives p1_ses-1. In the covariates case the header reads
// subject, age, MD, Session, sex, FA, SITE; with FA and MD named as metrics, the images are
// reordered to FA|MD, and p2's empty MD cell leaves its row ending in "|" before the stem.
INSTANTIATE_TEST_SUITE_P(
    Tables, StudyTableTest,
    ::testing::Values(
        StudyCase{"BidsParticipantsTsv",
                  "participant_id\tsession_id\tsite\tFA\tMD\n"
                  "sub-01\tses-01\tA\ts1/FA.nii.gz\ts1/MD.nii.gz\n"
                  "sub-01\tses-02\tA\ts2/FA.nii.gz\t\n",
                  {},
                  {"FA", "MD"},
                  {"session", "site"},
                  true,
                  true,
                  {"sub-01|ses-01|ses-01,A=DIR/s1/FA.nii.gz|DIR/s1/MD.nii.gz sub-01_ses-01",
                   "sub-01|ses-02|ses-02,A=DIR/s2/FA.nii.gz| sub-01_ses-02"}},
        StudyCase{"QuotedUpperCaseIdOfRsWriteCsv",
                  "\"ID\",\"FA\"\n\"p1\",\"s1/FA.nii.gz\"\n",
                  {},
                  {"FA"},
                  {},
                  false,
                  false,
                  {"p1||=DIR/s1/FA.nii.gz p1"}},
        StudyCase{"SubjectIdWithCommentsBeforeTheHeader",
                  "# my study\n\nSubject_ID,Site_ID,FA\np1,B,s1/FA.nii.gz\n",
                  {},
                  {"FA"},
                  {"site"},
                  false,
                  true,
                  {"p1||B=DIR/s1/FA.nii.gz p1"}},
        // The metrics in the order --metrics gives them; age and sex carried in table order
        // after the session and the site, wherever those stand.
        StudyCase{"CovariatesBesideTheMetricsNamed",
                  "subject,age,MD,Session,sex,FA,SITE\n"
                  "p1,34,s1/MD.nii.gz,1,F,s1/FA.nii.gz,A\n"
                  "p2,\"41, about\",,1,M,s2/FA.nii.gz,B\n",
                  {"FA", "MD"},
                  {"FA", "MD"},
                  {"session", "site", "age", "sex"},
                  true,
                  true,
                  {"p1|1|1,A,34,F=DIR/s1/FA.nii.gz|DIR/s1/MD.nii.gz p1_ses-1",
                   "p2|1|1,B,41, about,M=DIR/s2/FA.nii.gz| p2_ses-1"}},
        // A session column with an empty cell: that subject has no session.
        StudyCase{"ASubjectWithoutASession",
                  "id,session,FA\np1,,s1/FA.nii.gz\np1,2,s2/FA.nii.gz\n",
                  {},
                  {"FA"},
                  {"session"},
                  true,
                  false,
                  {"p1||=DIR/s1/FA.nii.gz p1", "p1|2|2=DIR/s2/FA.nii.gz p1_ses-2"}}),
    [](const ::testing::TestParamInfo<StudyCase>& info) { return info.param.name; });

// One table that must be refused, with the metrics named for it. The message is compared in full,
// so a change of wording in the parser has to be made here too.
struct BadStudyCase {
    const char* name;
    std::string content;
    std::vector<std::string> metrics_given;
    const char* fault;  // after "cannot read subject table 'PATH': "
};

void PrintTo(const BadStudyCase& c, std::ostream* os) { *os << c.name; }

class BadStudyTableTest : public SubjectTableTest,
                          public ::testing::WithParamInterface<BadStudyCase> {};

TEST_P(BadStudyTableTest, IsOneLineBeforeAnyImageIsRead) {
    const BadStudyCase& c = GetParam();
    const std::string content = table_with(c.content);
    // FAIL records a failure and returns from the test, so a table that is accepted cannot pass
    // unnoticed. An exception of another type is not caught here and fails the test through Google
    // Test. The images are empty files, so a fault about their content would not match the
    // expected text either.
    try {
        cohort_of(table_, content, {}, IdRule::name, false, c.metrics_given);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read subject table '" + table_ + "': " + c.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BadStudyTableTest,
    ::testing::Values(
        BadStudyCase{"UnknownIdColumn",
                     "name,FA\np1,s1/FA.nii.gz\n",
                     {},
                     "line 1, column 1: the header's first column is 'name', not one of id, "
                     "participant_id, subject_id and subject (in any letter case), which give the "
                     "IDs; a subject list holds one image path a line and no comma or tab on its "
                     "first"},
        BadStudyCase{"APathWithACommaIsNoList",
                     "s1/a,b.nii.gz\n",
                     {},
                     "line 1, column 1: the header's first column is 's1/a', not one of id, "
                     "participant_id, subject_id and subject (in any letter case), which give the "
                     "IDs; a subject list holds one image path a line and no comma or tab on its "
                     "first"},
        BadStudyCase{"TwoSessionColumns",
                     "id,session,ses,Session_ID,FA\n",
                     {},
                     "line 1, column 4: a second session column, 'Session_ID'"},
        BadStudyCase{"SiteAsAMetric",
                     "id,site,FA\np1,A,s1/FA.nii.gz\n",
                     {"FA", "site"},
                     "line 1, column 2: --metrics names 'site', the table's site column, which "
                     "is carried and never a metric"},
        BadStudyCase{"MetricsNameAMissingColumn",
                     "id,FA,age\np1,s1/FA.nii.gz,3\n",
                     {"FA", "MD"},
                     "--metrics names 'MD', which its header (line 1) lacks"},
        BadStudyCase{"MetricsNameOneTwice",
                     "id,FA,age\np1,s1/FA.nii.gz,3\n",
                     {"FA", "FA"},
                     "--metrics names 'FA' twice"},
        BadStudyCase{"ACarriedColumnTwice",
                     "id,age,FA,age\n",
                     {"FA"},
                     "line 1, column 4: column 'age' is named twice"},
        BadStudyCase{"ACarriedColumnNamedAsAnOutputColumn",
                     "id,metric,FA\n",
                     {"FA"},
                     "line 1, column 2: column 'metric' would be carried beside the group "
                     "tables' own column of that name"},
        BadStudyCase{"ACarriedColumnWithoutAName",
                     "id,,FA\n",
                     {"FA"},
                     "line 1, column 2: the column has no name"},
        BadStudyCase{"TheSamePairTwice",
                     "id,session,FA\np1,1,s1/FA.nii.gz\np1,2,s2/FA.nii.gz\np1,1,s2/FA.nii.gz\n",
                     {},
                     "line 4, column 1: ID 'p1' in session '1' is already on line 2"},
        BadStudyCase{"TwoSessionsThatNameTheSameTables",
                     "id,session,FA\np1,ses-1,s1/FA.nii.gz\np1,1,s2/FA.nii.gz\n",
                     {},
                     "line 3, column 1: its tables would be named 'p1_ses-1', as those of the "
                     "subject on line 2"},
        BadStudyCase{"ASessionThatNamesAFolder",
                     "id,session,FA\np1,a/b,s1/FA.nii.gz\n",
                     {},
                     "line 2, column 2: session 'a/b' holds a '/' or a line break, and would "
                     "not name a file"},
        BadStudyCase{
            "ASubjectWithoutAnyImage", "id,FA,MD\np1,,\n", {}, "line 2: no image of any metric"},
        BadStudyCase{"OnlyCarriedColumns",
                     "id,session,site\np1,1,A\n",
                     {},
                     "line 1: the header names no metric after the ID column"}),
    [](const ::testing::TestParamInfo<BadStudyCase>& info) { return info.param.name; });

// Metrics named beside a plain image are an error, not ignored: the columns they would pick exist
// only in a table.
TEST(MetricsOption, IsForASubjectTableOnly) {
    try {
        cohort_of("", "", {"x/s9_FA.nii"}, IdRule::name, false, {"FA"});
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot run cohort: --metrics names the metric columns of a subject table, but "
                  "no subject table is given");
    }
}

// An absolute path names the temporary folder, which a case cannot know beforehand.
class AbsolutePathTest : public SubjectTableTest {};

TEST_F(AbsolutePathTest, IsTakenAsItIs) {
    // Were the table's folder put before an absolute path as it is before a relative one, the path
    // would hold the folder twice and the row below would differ.
    const std::string content = table_with("id,FA\np1," + dir_ + "/s1/FA.nii.gz\n");
    EXPECT_EQ(rows_of(parse_subject_table(table_, content)),
              std::vector<std::string>{"p1=" + dir_ + "/s1/FA.nii.gz"});
}

struct BadTableCase {
    const char* name;
    std::string content;
    const char* fault;  // after "cannot read subject table 'PATH': "
};

void PrintTo(const BadTableCase& c, std::ostream* os) { *os << c.name; }

class BadTableTest : public SubjectTableTest, public ::testing::WithParamInterface<BadTableCase> {};

TEST_P(BadTableTest, IsOneLineNamingFileLineAndColumn) {
    const BadTableCase& c = GetParam();
    const std::string content = table_with(c.content);
    // Only the fault about a missing image holds DIR; the other texts must come through this
    // unchanged.
    const std::string expected = replaced(c.fault, "DIR", dir_);
    try {
        // Calls the parser directly and not through cohort_of, so these faults are shown to be
        // found without any --metrics names.
        parse_subject_table(table_, content);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read subject table '" + table_ + "': " + expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BadTableTest,
    ::testing::Values(
        BadTableCase{"NoMetric", "id,\np1,s1/FA.nii.gz\n",
                     "line 1, column 2: the metric has no name"},
        BadTableCase{"MetricTwice", "id,FA,MD,FA\n",
                     "line 1, column 4: metric 'FA' is named twice"},
        BadTableCase{"MetricThatNamesAFolder", "id,FA,../MD\n",
                     "line 1, column 3: metric '../MD' may hold only letters, digits, '-' and "
                     "'_', as it names a folder"},
        BadTableCase{"TooFewCells", "id,FA,MD\n\np1,s1/FA.nii.gz\n",
                     "line 3: 2 cells where the header has 3"},
        BadTableCase{"TooManyCells", "id,FA\np1,s1/FA.nii.gz,s1/MD.nii.gz\n",
                     "line 2: 3 cells where the header has 2"},
        BadTableCase{"EmptyId", "id,FA\n ,s1/FA.nii.gz\n", "line 2, column 1: the ID is empty"},
        BadTableCase{"IdThatNamesAFolder", "id,FA\nsite/p1,s1/FA.nii.gz\n",
                     "line 2, column 1: ID 'site/p1' would name a folder, not a file"},
        BadTableCase{"SessionThatIsNotUtf8",
                     "participant_id,session,FA\np1,0\xFF"
                     "1,s1/FA.nii.gz\n",
                     "line 2, column 2: session '0\\xFF1' is not valid UTF-8"},
        BadTableCase{"IdThatIsNotUtf8",
                     "id,FA\np\xE9"
                     "1,s1/FA.nii.gz\n",
                     "line 2, column 1: ID 'p\\xE91' is not valid UTF-8"},
        BadTableCase{"DuplicateId", "id,FA\np1,s1/FA.nii.gz\n# again\np1,s2/FA.nii.gz\n",
                     "line 4, column 1: ID 'p1' is already on line 2"},
        BadTableCase{"ImageNotThere", "id,FA,MD\np1,s1/FA.nii.gz,s1/RD.nii.gz\n",
                     "line 2, column 3: image 'DIR/s1/RD.nii.gz' is not there: No such file or "
                     "directory"},
        BadTableCase{"QuoteNotClosed", "id,FA\n\"p1,s1/FA.nii.gz\n",
                     "line 2, column 1: a quoted cell has no closing quote"},
        BadTableCase{"TextAfterAQuote", "id,FA\n\"p1\"x,s1/FA.nii.gz\n",
                     "line 2, column 1: text follows the closing quote of a quoted cell"},
        BadTableCase{"NulByte", "id,FA\np1,s1/FA.nii.gz\0\n"s,
                     "line 2 holds a NUL byte, so this is no text table"}),
    [](const ::testing::TestParamInfo<BadTableCase>& info) { return info.param.name; });

// This stands apart from the cases above because its message opens with "cannot run cohort" and
// not with "cannot read subject table": the text is well formed, but there is nothing to run on.
TEST_F(SubjectTableTest, ATableWithoutSubjectsIsRefused) {
    const std::string content = table_with("id,FA\n# none yet\n");
    try {
        parse_subject_table(table_, content);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot run cohort: subject table '" + table_ + "' names no subject");
    }
}

struct KindCase {
    std::string first_line;
    bool table;
};

class TableKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(TableKindTest, IsAHeaderOfIdAndASeparator) {
    // A second line "x" without a separator follows each first line, so the answer can only come
    // from the line under test.
    EXPECT_EQ(is_subject_table(GetParam().first_line + "\nx\n"), GetParam().table)
        << GetParam().first_line;
}

// The byte order mark is passed over and letter case does not matter. For "# id,FA" the comma
// stands in a comment, and the next line, "x", has no separator, so the answer is false; a comment
// before a real header, as in the study cases, does not stop a table from being recognised.
INSTANTIATE_TEST_SUITE_P(Lines, TableKindTest,
                         ::testing::Values(KindCase{"id,FA", true}, KindCase{"id\tFA", true},
                                           KindCase{"\xEF\xBB\xBFid,FA", true},
                                           KindCase{"ID,FA", true}, KindCase{"id", false},
                                           // A table by its shape, which its header refuses.
                                           KindCase{"idx,FA", true},
                                           KindCase{"ids/s1_FA.nii.gz", false},
                                           KindCase{"# id,FA", false}));

// Goes through the three ways of combining the inputs: a table with extra images is refused, a
// table with an ID rule asked for is refused, and an image list alone makes a cohort that is not
// marked as coming from a table.
TEST_F(SubjectTableTest, ATableComesAloneWithTheIdsItGives) {
    const std::string content = table_with("id,FA\np1,s1/FA.nii.gz\n");
    try {
        cohort_of(table_, content, {"x/s9.nii"}, IdRule::name, false);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot run cohort: subject images cannot be added to subject table '" + table_ +
                      "', which gives each subject's image for every metric");
    }
    try {
        cohort_of(table_, content, {}, IdRule::bids, true);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot run cohort: --id-from does not apply to subject "
                  "table '" +
                      table_ + "', whose id column gives the IDs");
    }
    // The test creates no such image, and the path is still kept as it was given. Under
    // IdRule::name the ID is the file name without its suffix, hence s9_FA.
    const CohortSubjects plain = cohort_of("", "", {"x/s9_FA.nii"}, IdRule::name, false);
    EXPECT_FALSE(plain.from_table);
    EXPECT_EQ(plain.metrics, std::vector<std::string>{"FA"});
    EXPECT_EQ(rows_of(plain), std::vector<std::string>{"s9_FA=x/s9_FA.nii"});
}

// One path under one rule. Either id or why is filled in, never both, so each case also checks
// that the other one stays empty.
struct RuleCase {
    IdRule rule;
    const char* path;
    const char* id;   // empty: none
    const char* why;  // when none
};

class IdRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(IdRuleTest, TakesTheIdFromThePath) {
    // The function writes its reason here, so it has to be called before why is compared. It
    // starts out empty, which lets the second check show that a successful call leaves no reason
    // behind.
    std::string why;
    EXPECT_EQ(subject_id_by(GetParam().rule, GetParam().path, why), GetParam().id);
    EXPECT_EQ(why, GetParam().why);
}

// Under bids the labels are gathered from the folders and the file name: repeats that agree are
// fine, while sub-01 with sub-02 is refused, not settled in favour of one. Other parts such as
// acq-b1000 do not enter the ID, and "sub-" with no label counts as none. Under folder the doubled
// slash in /data/p02//FA.nii.gz is passed over to reach p02, and "." does not count as a folder
// name. Under name, taking the suffix off ".nii.gz" leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, IdRuleTest,
    ::testing::Values(
        RuleCase{IdRule::bids, "site1/sub-01/ses-2/dwi/sub-01_ses-2_FA.nii.gz", "sub-01_ses-2", ""},
        RuleCase{IdRule::bids, "data/sub-07/dwi/sub-07_desc-FA.nii.gz", "sub-07", ""},
        RuleCase{IdRule::bids, "sub-07_acq-b1000_FA.nii", "sub-07", ""},
        RuleCase{IdRule::bids, "derivatives/sub-A2/ses-pre/FA.nii.gz", "sub-A2_ses-pre", ""},
        RuleCase{IdRule::bids, "sub-03/ses-1/sub-03_ses-1_FA", "sub-03_ses-1", ""},
        RuleCase{IdRule::bids, "sub-01/sub-02_FA.nii.gz", "", "names two: sub-01 and sub-02"},
        RuleCase{IdRule::bids, "sub-01/ses-1/sub-01_ses-2_FA.nii.gz", "",
                 "names two: ses-1 and ses-2"},
        RuleCase{IdRule::bids, "p01/FA.nii.gz", "",
                 "has no sub-<label> in its path to take its ID from"},
        RuleCase{IdRule::bids, "sub-/sub-_FA.nii.gz", "",
                 "has no sub-<label> in its path to take its ID from"},
        RuleCase{IdRule::folder, "study/p01/FA.nii.gz", "p01", ""},
        RuleCase{IdRule::folder, "/data/p02//FA.nii.gz", "p02", ""},
        RuleCase{IdRule::folder, "FA.nii.gz", "", "has no folder in its path to take its ID from"},
        RuleCase{IdRule::folder, "./FA.nii.gz", "",
                 "has no folder in its path to take its ID from"},
        RuleCase{IdRule::folder, "/FA.nii.gz", "", "has no folder in its path to take its ID from"},
        RuleCase{IdRule::name, "p01/s01_FA.nii.gz", "s01_FA", ""},
        RuleCase{IdRule::name, "p01/.nii.gz", "", "has no file name to take its ID from"}));

// Two sites often number their subjects alike, so an ID may repeat although the paths differ. In
// the first list the clash is between the first and the third image; the second, with ID sub-02,
// must not appear in the message.
TEST(IdRuleCollision, NamesBothPaths) {
    try {
        cohort_subjects(
            "", "", {"site1/sub-01/FA.nii.gz", "site1/sub-02/FA.nii.gz", "site2/sub-01/FA.nii.gz"},
            IdRule::bids);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot run cohort: subject images 'site1/sub-01/FA.nii.gz' and "
                  "'site2/sub-01/FA.nii.gz' have the same ID 'sub-01'");
    }
    // The same clash under the folder rule, where the parent folder p01 alone gives the ID and the
    // folders a and b above it do not tell the images apart.
    try {
        cohort_subjects("", "", {"a/p01/FA.nii.gz", "b/p01/FA.nii.gz"}, IdRule::folder);
        FAIL() << "no error";
    } catch (const BadSubjects& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot run cohort: subject images 'a/p01/FA.nii.gz' and 'b/p01/FA.nii.gz' "
                  "have the same ID 'p01'");
    }
}

struct JobsCase {
    int cores;
    const char* slurm;  // nullptr: not in a SLURM job
    int jobs;
};

class DefaultJobsTest : public ::testing::TestWithParam<JobsCase> {};

TEST_P(DefaultJobsTest, FollowsTheAffinityAndTheSlurmTask) {
    EXPECT_EQ(default_jobs(GetParam().cores, GetParam().slurm), GetParam().jobs);
}

// The result is the smaller of the two numbers: 64 cores with "4" give 4, and 4 cores with "16"
// give 4. A text that is not wholly a positive number in range is passed over and the cores
// decide: "4(x2)" gives 8 and not 4, and so do "0", "-2" and the twenty digits that overflow an
// int.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultJobsTest,
                         ::testing::Values(JobsCase{12, nullptr, 12}, JobsCase{64, "4", 4},
                                           JobsCase{4, "16", 4}, JobsCase{8, "8", 8},
                                           JobsCase{8, "", 8}, JobsCase{8, "0", 8},
                                           JobsCase{8, "4(x2)", 8}, JobsCase{8, "-2", 8},
                                           JobsCase{8, "99999999999999999999", 8}));

// The count depends on the machine the test runs on, so only its lower bound can be checked.
TEST(CoreCount, IsAtLeastOne) { EXPECT_GE(core_count(), 1); }

}  // namespace
