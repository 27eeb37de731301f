// tractmerge_exe's stages, run in its order in this process: they write the program's lines on
// the streams they are given, and nothing on the process's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console_report.h"
#include "plan_files.h"
#include "run_program.h"
#include "temp_folder.h"
#include "tracts/combination_plan.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

namespace {

TEST(TractStages, WriteTheProgramsLinesOnTheStreamsGivenAndNothingElse) {
    const TempFolder temp("tract-stages");
    const std::string input = temp.path() + "/subject_ROIout.csv";
    const std::string output = temp.path() + "/subject_combined.csv";
    write_file(input, plan_file("atlas_table.csv"));
    write_file(output, "an older table\n");
    std::ostringstream out;
    std::ostringstream err;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RoiMaps maps;
    TractmergeConsole console(out, err);
    tracts::map_individual_file(input, maps, console);
    tracts::apply_combination_plan(maps, input, console);
    tracts::create_subj_table(output, maps, console);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(out.str(), "Reading subject ROI file " + input + "\n" +
                             plan_file("plan_progress.txt") +
                             "Output file already exists, deleting...\n");
    // The header and 49 rows.
    EXPECT_EQ(err.str(), "Read a total of 50 labels\n");
    EXPECT_EQ(read_file(output), plan_file("atlas_table_combined.csv"));
}

}  // namespace
