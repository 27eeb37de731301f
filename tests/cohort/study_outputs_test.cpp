// What a study's run tells beside its numbers: the tract table, and the subjects as resolved
// for a workflow to plan with.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "group_tables/tract_table.h"
#include "records/subject_listing.h"
#include "roi/label_table.h"
#include "roi/subject_table_writer.h"
#include "run_program.h"
#include "subjects/subject_table.h"
#include "temp_folder.h"
#include "tracts/combined_layout.h"

namespace {

// Takes the look-up table's text through parsing, the choice of labels and the combined layout,
// then returns the finished table as one string. Warnings raised by the parser are collected and
// dropped, so no case here can notice them.
std::string tract_table_of(const std::string& look_up_table) {
    roi::WarningLines warnings;
    const LabelTable table = roi::parse_label_table("lut.txt", look_up_table, warnings);
    const CombinedLayout layout = tracts::combined_layout(roi::subject_table_labels(table));
    return tract_table_text(table, layout);
}

// The name becomes the last part of the test's name, so it must be unique among the cases and hold
// only letters, digits or underscores.
struct TractCase {
    const char* name;
    std::string look_up_table;
    std::string tracts;
};

// GoogleTest finds this overload through the namespace of TractCase, so it must stay beside the
// type; without it a case would be printed as raw bytes.
void PrintTo(const TractCase& c, std::ostream* os) { *os << c.name; }

class TractTableTest : public ::testing::TestWithParam<TractCase> {};

// The whole text is compared, so row order, quoting and the final newline count as much as the
// values.
TEST_P(TractTableTest, TellsWhatEachColumnOfTheGroupTablesIs) {
    EXPECT_EQ(tract_table_of(GetParam().look_up_table), GetParam().tracts);
}

// Rows are expected in order of tract name, not of label number: AverageFA falls between ALIC-R
// and BCC. A description holding a comma is quoted, and the carriage return ending label 2's line
// must not reach the output.
INSTANTIATE_TEST_SUITE_P(
    Tables, TractTableTest,
    ::testing::Values(
        // ALIC combines the two sides; CC would combine BCC, GCC and SCC, but the table has a
        // CC of its own, which stays an atlas region; ML-R is dropped by the plan.
        TractCase{"SidesCombinedAndALabelOfItsOwn",
                  "1\tALIC-L\tAnterior limb left\n"
                  "2\tALIC-R\tAnterior limb, right\r\n"
                  "3\tBCC\tBody of corpus callosum\n"
                  "4\tML-R\tMedial lemniscus right\n"
                  "5\tCC\tMy own CC\n",
                  "tract,description,hemisphere,kind,parts\n"
                  "ALIC,,,combined,ALIC-L;ALIC-R\n"
                  "ALIC-L,Anterior limb left,L,atlas region,\n"
                  "ALIC-R,\"Anterior limb, right\",R,atlas region,\n"
                  "AverageFA,,,whole skeleton,\n"
                  "BCC,Body of corpus callosum,,atlas region,\n"
                  "CC,My own CC,,atlas region,\n"},
        // The internal capsule of each side and of both, from the three limbs.
        TractCase{"TheInternalCapsule",
                  "1\tALIC-R\ta\n2\tPLIC-R\tb\n3\tRLIC-R\tc\n"
                  "4\tALIC-L\td\n5\tPLIC-L\te\n6\tRLIC-L\tf\n",
                  "tract,description,hemisphere,kind,parts\n"
                  "ALIC,,,combined,ALIC-L;ALIC-R\n"
                  "ALIC-L,d,L,atlas region,\n"
                  "ALIC-R,a,R,atlas region,\n"
                  "AverageFA,,,whole skeleton,\n"
                  "IC,,,combined,ALIC-R;PLIC-R;RLIC-R;ALIC-L;PLIC-L;RLIC-L\n"
                  "IC-L,,L,combined,ALIC-L;PLIC-L;RLIC-L\n"
                  "IC-R,,R,combined,ALIC-R;PLIC-R;RLIC-R\n"
                  "PLIC,,,combined,PLIC-L;PLIC-R\n"
                  "PLIC-L,e,L,atlas region,\n"
                  "PLIC-R,b,R,atlas region,\n"
                  "RLIC,,,combined,RLIC-L;RLIC-R\n"
                  "RLIC-L,f,L,atlas region,\n"
                  "RLIC-R,c,R,atlas region,\n"}),
    [](const ::testing::TestParamInfo<TractCase>& info) { return info.param.name; });

class SubjectListingTest : public ::testing::Test {
  protected:
    // The members below are already initialised when this body runs, so dir_ can be used here. The
    // folder "a" is asked for twice, which create_directories accepts.
    SubjectListingTest() {
        for (const char* name : {"a/FA.nii", "a/MD.nii", "b/FA.nii"}) {
            std::filesystem::create_directories(
                std::filesystem::path(dir_ + "/" + name).parent_path());
            // Empty files will do, since the expected listings hold paths and table cells but
            // nothing read from an image.
            write_file(dir_ + "/" + name, "");
        }
    }
    // Must stay declared before dir_, which is initialised from it; the folder's owner also has to
    // live as long as the test.
    const TempFolder temp_{"subject-listing"};
    const std::string dir_ = temp_.path();
};

TEST_F(SubjectListingTest, GivesEverySubjectAndMetricAsResolved) {
    const std::string table = dir_ + "/t.tsv";
    // Both rows share one id and differ by session. The second has a backslash in its age and no
    // MD image.
    const std::string content =
        "participant_id\tsession\tsite\tage\tFA\tMD\n"
        "sub-01\t01\tA\t34\ta/FA.nii\ta/MD.nii\n"
        "sub-01\t02\tA\tx\\y\tb/FA.nii\t\n";
    write_file(table, content);
    const CohortSubjects cohort = parse_subject_table(table, content, {"FA", "MD"});
    // One row per subject and metric: 2 x 2 gives 4, the missing MD keeping its row with an empty
    // image. Relative paths come out under the table's folder, and the backslash is doubled.
    EXPECT_EQ(subject_listing_tsv(cohort),
              "subjectID\tsession\tsite\tage\tmetric\timage\n"
              "sub-01\t01\tA\t34\tFA\t" +
                  dir_ +
                  "/a/FA.nii\n"
                  "sub-01\t01\tA\t34\tMD\t" +
                  dir_ +
                  "/a/MD.nii\n"
                  "sub-01\t02\tA\tx\\\\y\tFA\t" +
                  dir_ +
                  "/b/FA.nii\n"
                  "sub-01\t02\tA\tx\\\\y\tMD\t\n");
    // The ordered type keeps keys as written, so their order is tested too. Session and site
    // appear both as keys of their own and under carried, age only under carried; 34 stays a
    // string and the missing image is null.
    const nlohmann::ordered_json expected = {
        {"metrics", {"FA", "MD"}},
        {"from_table", true},
        {"carried", {"session", "site", "age"}},
        {"subjects",
         {{{"id", "sub-01"},
           {"session", "01"},
           {"site", "A"},
           {"carried", {{"session", "01"}, {"site", "A"}, {"age", "34"}}},
           {"images", {{"FA", dir_ + "/a/FA.nii"}, {"MD", dir_ + "/a/MD.nii"}}}},
          {{"id", "sub-01"},
           {"session", "02"},
           {"site", "A"},
           {"carried", {{"session", "02"}, {"site", "A"}, {"age", "x\\y"}}},
           {"images", {{"FA", dir_ + "/b/FA.nii"}, {"MD", nullptr}}}}}}};
    EXPECT_EQ(subject_listing_json(cohort), expected.dump(2) + "\n");
}

TEST(SubjectListing, OfAPlainListIsEachImageAsFa) {
    CohortSubjects cohort;
    cohort.metrics = {"FA"};
    // The id and path hold real tabs, which would split a column if written as they are; both
    // listings must give them as a backslash and a t.
    cohort.subjects = {{{"data/s\t1.nii"}, "s\t1"}};
    EXPECT_EQ(subject_listing_tsv(cohort), "subjectID\tmetric\timage\ns\\t1\tFA\tdata/s\\t1.nii\n");
    // Spelled out as text to pin the layout: without session or site those keys are absent, while
    // carried stays as an empty list and an empty object.
    EXPECT_EQ(
        subject_listing_json(cohort),
        "{\n  \"metrics\": [\n    \"FA\"\n  ],\n  \"from_table\": false,\n  \"carried\": [],\n"
        "  \"subjects\": [\n    {\n      \"id\": \"s\\t1\",\n      \"carried\": {},\n"
        "      \"images\": {\n        \"FA\": \"data/s\\t1.nii\"\n      }\n    }\n  ]\n}\n");
}

}  // namespace
