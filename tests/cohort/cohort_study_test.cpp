// Runs the real skelvane_cohort_exe on a study of four subjects measured in four maps, given by
// a subject table, and compares what it writes with what the real skelvane_exe and
// tractmerge_exe write for each image; resumes runs that were killed or changed; checks every
// exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image_writer.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string cohort_exe = COHORT_EXE;
// The order matters: entry 0 is FA, whose images come from the sample cohort, so the set-up writes
// images from entry 1 on. It is also the column order of the study's table, and with it the order
// expected in provenance.json and in the long table.
const std::vector<std::string> metrics = {"FA", "MD", "AD", "RD"};

// Makes voxel values that repeat every 89 voxels and run from -7/1031 to 81/1031. With seed 1,
// voxel 0 gives 29 - 7 = 22, so 22/1031, and voxel 1 gives 82 - 7 = 75. The set-up's seeds, 1 to
// 15, each shift the pattern differently, so no two of its images are alike and a table made from
// the wrong image shows up as different bytes.
std::vector<float> metric_values(int seed) {
    std::vector<float> values(static_cast<std::size_t>(sample_nx) * sample_ny * sample_nz);
    // The remainder is unsigned, so it is cast to int before 7 is taken off; otherwise remainders
    // below 7 would wrap to huge numbers instead of turning negative.
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Zero and negative voxels too, which no average may take.
        values[i] = static_cast<float>(static_cast<int>((i * 53 + seed * 29) % 89) - 7) / 1031.0f;
    }
    return values;
}

// Four subjects, sub-01 .. sub-04: FA the sample cohort's images, MD, AD and RD images of their
// own in a folder per subject; the table names these by paths relative to its folder. The
// single-subject programs' tables of every image are in reference/METRIC/.
struct Study {
    // A pointer, so that a Study can exist before its folder does; it owns the folder, which goes
    // when the Study is deleted.
    std::unique_ptr<TempFolder> folder;
    std::string table;
    std::vector<std::string> ids;
    std::map<std::string, std::map<std::string, std::string>> images;  // id, metric
    // `kind` is "ROIout" or "combined". The set-up writes to these same paths, so a change to the
    // naming here has to be made there too.
    std::string reference(const std::string& metric, const std::string& id,
                          const std::string& kind) const {
        return folder->path() + "/reference/" + metric + "/" + id + "_" + kind + ".csv";
    }
};

// Writes the study as a comma-separated table with one row per subject and one column per metric
// asked for. Images inside `folder` are written relative to it, the others (the sample cohort's FA
// images) with their full path, so the text is only right for a table saved in `folder` itself.
// Nothing is quoted: no path may hold a comma. A metric the study lacks makes at() throw.
std::string table_text(const Study& study, const std::vector<std::string>& with_metrics,
                       const std::string& folder) {
    std::string text = "id";
    for (const std::string& metric : with_metrics) text += "," + metric;
    text += "\n";
    for (const std::string& id : study.ids) {
        text += id;
        for (const std::string& metric : with_metrics) {
            std::string image = study.images.at(id).at(metric);
            // The slash is part of the comparison so that an image in "/tmp/study2" is not taken
            // for one inside "/tmp/study". With folder "/tmp/study", "/tmp/study/sub-01/MD.nii.gz"
            // becomes "sub-01/MD.nii.gz".
            if (image.compare(0, folder.size() + 1, folder + "/") == 0) {
                image = image.substr(folder.size() + 1);
            }
            text += "," + image;
        }
        text += "\n";
    }
    return text;
}

// Builds the study once per test suite, since making the reference tables takes two program runs
// for each of 16 images. The parameterised fixtures derived from this class are suites of their
// own and inherit the static set-up, so each of them builds the study again and deletes it at its
// end. Tests share the study within a suite: a file one of them adds to its folder has to be
// removed by that test.
class CohortStudy : public SampleCohortSuite {
  protected:
    static void SetUpTestSuite() {
        // This function hides the base class's, so googletest does not call that one by itself; it
        // has to come first, because cohort() is used below.
        SampleCohortSuite::SetUpTestSuite();
        study_ = new Study;
        Study& s = *study_;
        s.folder = std::make_unique<TempFolder>("study");
        const std::string dir = s.folder->path();
        for (int k = 0; k < 4; ++k) {
            const std::string id = "sub-0" + std::to_string(k + 1);
            s.ids.push_back(id);
            // FA gets no file of its own: the path points at the sample image, outside the study
            // folder, which gives the table a column of full paths beside the relative ones.
            s.images[id]["FA"] = cohort().subjects[k].path;
            fs::create_directories(dir + "/" + id);
            // Starts at 1 to skip FA. Seeds k * 4 + m never repeat: subject 0 takes 1 to 3,
            // subject 1 takes 5 to 7, and so on.
            for (int m = 1; m < 4; ++m) {
                // The path kept is the one write_image returns, not the name without an ending
                // that is passed to it.
                s.images[id][metrics[m]] =
                    write_image(dir + "/" + id + "/" + metrics[m],
                                float32_image(sample_nx, sample_ny, sample_nz,
                                              metric_values(k * 4 + m), ImageForm::nii_gz));
            }
        }
        for (const std::string& metric : metrics) {
            fs::create_directories(dir + "/reference/" + metric);
            for (const std::string& id : s.ids) {
                // The first program is given the name without ".csv" and the second reads it with
                // ".csv", so name + ".csv" is exactly what reference(metric, id, "ROIout")
                // returns.
                const std::string name = dir + "/reference/" + metric + "/" + id + "_ROIout";
                run_or_fail(SKELVANE_EXE, {cohort().lut, cohort().skeleton, cohort().atlas, name,
                                           s.images[id][metric]});
                run_or_fail(TRACTMERGE_EXE, {name + ".csv", s.reference(metric, id, "combined")});
            }
        }
        // The table has to stand in the study folder, because its MD, AD and RD paths are relative
        // to that folder.
        s.table = dir + "/study.csv";
        write_file(s.table, table_text(s, metrics, dir));
    }

    static void TearDownTestSuite() {
        // Undoes the set-up in reverse order; the pointer is cleared because the next suite
        // derived from this fixture fills it again.
        delete study_;
        study_ = nullptr;
        SampleCohortSuite::TearDownTestSuite();
    }

    static const Study& study() { return *study_; }

    // The three shared inputs and the output folder, without any subjects: a caller adds those, or
    // --subjects with a table.
    std::vector<std::string> options(const std::string& out) const {
        return {"--lut",   cohort().lut,   "--skeleton", cohort().skeleton,
                "--atlas", cohort().atlas, "--out",      out};
    }

    // Hands back the result whatever the exit status, so the tests of failing runs can use it as
    // well; each caller checks the status itself.
    ProgramResult run(const std::string& out, const std::vector<std::string>& extra) const {
        std::vector<std::string> args = options(out);
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(cohort_exe, args, nifti_env);
    }

    // Every test is a new fixture object and so gets a fresh folder. It has to be declared before
    // out_, which is initialised from its path.
    const TempFolder temp_{"study-out"};
    // Only named here, not created: the program makes the folder itself, and a test can check that
    // a refused run did not.
    const std::string out_ = temp_.path() + "/out";

  private:
    static Study* study_;
};

Study* CohortStudy::study_ = nullptr;

// The group table of column `column` (1: average, 2: voxel count) that the reference combined
// tables of `ids` make: their labels, which every table of one look-up table shares in
// byte-wise order, as the header, and a row per subject.
std::string expected_group_table(const Study& study, const std::string& metric,
                                 const std::vector<std::string>& ids, std::size_t column) {
    std::string text;
    for (const std::string& id : ids) {
        const std::vector<std::string> lines =
            split_lines(read_file(study.reference(metric, id, "combined")));
        if (text.empty()) {
            text = "subjectID";
            for (std::size_t k = 1; k < lines.size(); ++k) text += "," + cells(lines[k])[0];
            text += "\n";
        }
        text += id;
        // at() throws on a row with too few cells, where operator[] would read past its end.
        for (std::size_t k = 1; k < lines.size(); ++k) text += "," + cells(lines[k]).at(column);
        text += "\n";
    }
    return text;
}

// Compares a metric's folder with the reference: each subject table byte for byte, both group
// tables with ones built from the reference tables, and the set of file names exactly. The set
// makes a table of a subject not in `ids`, or a partial file left behind, fail too. `ids` has to
// be in the order of the subject table, since the rows of the group tables follow it.
void expect_metric_folder(const Study& study, const std::string& folder, const std::string& metric,
                          const std::vector<std::string>& ids) {
    std::set<std::string> expected{"group_average.csv", "group_nvoxels.csv"};
    for (const std::string& id : ids) {
        for (const char* kind : {"ROIout", "combined"}) {
            const std::string name = id + "_" + kind + ".csv";
            expected.insert(name);
            EXPECT_EQ(read_file(folder + "/" + name), read_file(study.reference(metric, id, kind)))
                << metric << " " << name;
        }
    }
    EXPECT_EQ(folder_entries(folder), expected) << folder;
    EXPECT_EQ(read_file(folder + "/group_average.csv"), expected_group_table(study, metric, ids, 1))
        << metric;
    EXPECT_EQ(read_file(folder + "/group_nvoxels.csv"), expected_group_table(study, metric, ids, 2))
        << metric;
}

TEST_F(CohortStudy, FourMetricsAreTheBytesOfFourSingleSubjectRunsAndOfFourOneMetricRuns) {
    // With three jobs the subjects may finish in any order, while the rows compared below must
    // keep the order of the table.
    const ProgramResult result = run(out_, {"--jobs", "3", "--subjects", study().table});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.err).back(), "4 subjects succeeded, 0 failed");
    EXPECT_EQ(folder_entries(out_), (std::set<std::string>{"AD", "FA", "MD", "RD", "group_long.csv",
                                                           "provenance.json", "tracts.csv"}));
    for (const std::string& metric : metrics) {
        expect_metric_folder(study(), out_ + "/" + metric, metric, study().ids);
    }

    // One run per metric, each from a table of that metric alone, writes the same group tables.
    for (const std::string& metric : metrics) {
        // Saved in the study folder, as its relative paths require, under a name of its own so
        // that study.csv stays as it is.
        const std::string table = study().folder->path() + "/only_" + metric + ".csv";
        write_file(table, table_text(study(), {metric}, study().folder->path()));
        const std::string single = temp_.path() + "/" + metric;
        const ProgramResult one = run(single, {"--subjects", table});
        // Removed before the status is checked: a failed ASSERT returns at once and would leave
        // the table in the folder the other tests share.
        fs::remove(table);
        ASSERT_EQ(one.status, 0) << one.err;
        for (const char* name : {"group_average.csv", "group_nvoxels.csv"}) {
            EXPECT_EQ(read_file(single + "/" + metric + "/" + name),
                      read_file(out_ + "/" + metric + "/" + name))
                << metric << " " << name;
        }
    }

    const Json record = Json::parse(read_file(out_ + "/provenance.json"));
    EXPECT_EQ(record["metrics"], Json(metrics));
    ASSERT_EQ(record["subjects"].size(), 4u);
    const Json& first = record["subjects"][0];
    EXPECT_EQ(first["id"], "sub-01");
    // The table gives this image by a relative path, while the record must hold the full path it
    // stands for.
    EXPECT_EQ(first["images"]["MD"], study().images.at("sub-01").at("MD"));
    // Four metrics with a ROIout and a combined table each.
    EXPECT_EQ(first["tables"].size(), 8u);
}

TEST_F(CohortStudy, TheLongTableHoldsExactlyTheCellsOfTheWideTables) {
    const ProgramResult result = run(out_, {"--jobs", "2", "--subjects", study().table});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> long_lines = split_lines(read_file(out_ + "/group_long.csv"));
    ASSERT_FALSE(long_lines.empty());
    EXPECT_EQ(long_lines[0], "subjectID,metric,tract,average,nvoxels");

    // Walks the wide tables in subject, metric and column order.
    std::vector<std::string> from_wide;
    std::map<std::string, std::vector<std::vector<std::string>>> averages, voxel_counts;
    for (const std::string& metric : metrics) {
        for (const std::string& line :
             split_lines(read_file(out_ + "/" + metric + "/group_average.csv"))) {
            averages[metric].push_back(cells(line));
        }
        for (const std::string& line :
             split_lines(read_file(out_ + "/" + metric + "/group_nvoxels.csv"))) {
            voxel_counts[metric].push_back(cells(line));
        }
    }
    for (std::size_t row = 1; row <= study().ids.size(); ++row) {
        for (const std::string& metric : metrics) {
            const std::vector<std::string>& header = averages[metric][0];
            const std::vector<std::string>& average = averages[metric][row];
            const std::vector<std::string>& count = voxel_counts[metric][row];
            // Both tables must have the same subject on this row, or an average would be joined to
            // another subject's voxel count.
            ASSERT_EQ(average[0], count[0]);
            for (std::size_t column = 1; column < header.size(); ++column) {
                // Builds one line of the long table from one cell of each wide table, for example
                // "sub-01,FA," then the label from the header, the average and the voxel count.
                from_wide.push_back(average[0] + "," + metric + "," + header[column] + "," +
                                    average[column] + "," + count[column]);
            }
        }
    }
    // Compares whole vectors, so the order counts as well: subject first, then metric, then tract.
    EXPECT_EQ(std::vector<std::string>(long_lines.begin() + 1, long_lines.end()), from_wide);
    // 4 subjects, 4 metrics, and the combined tables' rows.
    const std::size_t labels =
        split_lines(read_file(study().reference("FA", "sub-01", "combined"))).size() - 1;
    // Ties the count to the reference tables, as the comparison above would also hold if long and
    // wide tables lacked the same tracts or rows.
    EXPECT_EQ(from_wide.size(), 16 * labels);
}

TEST_F(CohortStudy, ASubjectWithOneBadMetricImageFailsInThatMetricAloneNamingIt) {
    const std::string dir = temp_.path();
    const std::string junk = dir + "/junk_MD.nii";
    write_file(junk, "this is no image, though it is named like one\n");
    std::string text = table_text(study(), metrics, study().folder->path());
    // Takes off the folder and its slash, which leaves the path as table_text wrote it, so that
    // the search below finds it.
    const std::string good_md =
        study().images.at("sub-02").at("MD").substr(study().folder->path().size() + 1);
    // Only sub-02's MD cell changes. The junk file lies outside the study folder and is given by
    // its full path. If the text were not found, replace would throw rather than leave the table
    // unchanged.
    text.replace(text.find(good_md), good_md.size(), junk);
    const std::string table = study().folder->path() + "/bad_md.csv";
    write_file(table, text);
    const ProgramResult result = run(out_, {"--jobs", "2", "--subjects", table});
    fs::remove(table);

    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> named = lines_starting_with(result.err, "subject '");
    // A single line although the subject has four metrics: the three good ones are not reported.
    ASSERT_EQ(named.size(), 1u) << result.err;
    EXPECT_EQ(named[0].substr(0, std::string("subject 'sub-02': metric MD: ").size()),
              "subject 'sub-02': metric MD: ")
        << named[0];
    EXPECT_NE(named[0].find(junk), std::string::npos) << named[0];
    // A subject with some of its metrics computed is counted apart, neither as succeeded nor as
    // failed.
    EXPECT_EQ(split_lines(result.err).back(), "3 subjects succeeded, 1 partly failed, 0 failed");
    // Its FA, AD and RD are computed as they would be without the damaged MD.
    for (const std::string& metric : metrics) {
        // sub-02 must be missing from the MD folder and from both MD group tables, with no empty
        // row in its place.
        expect_metric_folder(
            study(), out_ + "/" + metric, metric,
            metric == "MD" ? std::vector<std::string>{"sub-01", "sub-03", "sub-04"} : study().ids);
    }
    std::size_t sub02_lines = 0;
    for (const std::string& line : split_lines(read_file(out_ + "/group_long.csv"))) {
        // The 7 is the length of "sub-02,"; with the comma, a longer ID that starts the same would
        // not match.
        if (line.compare(0, 7, "sub-02,") != 0) continue;
        ++sub02_lines;
        EXPECT_EQ(line.find(",MD,"), std::string::npos) << line;
    }
    const std::size_t tracts =
        cells(split_lines(read_file(out_ + "/FA/group_average.csv"))[0]).size() - 1;
    // One line per tract for FA, AD and RD each; the failed MD adds none.
    EXPECT_EQ(sub02_lines, 3 * tracts);
    const Json record = Json::parse(read_file(out_ + "/provenance.json"));
    const Json& sub02 = record["subjects"][1];
    EXPECT_EQ(sub02["status"], "partly failed");
    // The recorded reason is the line on the console without the words that name the subject.
    EXPECT_EQ(sub02["reason"], named[0].substr(std::string("subject 'sub-02': ").size()));
    EXPECT_EQ(sub02["metrics"]["MD"]["status"], "failed");
    // The metric's own entry leaves out "metric MD: " as well, since its key already names the
    // metric.
    EXPECT_EQ("metric MD: " + sub02["metrics"]["MD"]["reason"].get<std::string>(),
              sub02["reason"].get<std::string>());
    for (const char* metric : {"FA", "AD", "RD"}) {
        EXPECT_EQ(sub02["metrics"][metric], Json({{"status", "succeeded"}})) << metric;
    }
    // Three computed metrics with two tables each.
    EXPECT_EQ(sub02["tables"].size(), 6u);
    EXPECT_EQ(record["summary"], Json({{"succeeded", 3}, {"partly_failed", 1}, {"failed", 0}}));
}

// A study as a new user brings it: a BIDS participants table (participant_id, sessions, a site
// column, age and sex), four metrics, one RD not acquired and one MD image damaged. Row r takes
// the images of the study's subject r.
struct StudyRow {
    const char* id;
    const char* session;
    const char* site;
    const char* age;
    const char* sex;
};
// Row r stands for the study's subject r, whatever its ID says: row 1 is sub-01 in session 02 but
// takes the images of the study's sub-02. Expected bytes are therefore looked up by row number,
// never by the ID in the row. The age 52.5 has to be carried as it is written.
const StudyRow study_rows[] = {{"sub-01", "01", "siteA", "34", "F"},
                               {"sub-01", "02", "siteA", "35", "F"},
                               {"sub-02", "01", "siteB", "51", "M"},
                               {"sub-02", "02", "siteB", "52.5", "M"}};

TEST_F(CohortStudy, AStudysOwnParticipantsTableGivesAnalysisReadyTables) {
    const std::string dir = temp_.path();
    const std::string damaged = dir + "/damaged_MD.nii.gz";
    const std::string good = read_file(study().images.at("sub-02").at("MD"));
    // Half of a compressed image still starts like a real one, so the damage is of another sort
    // than that of a file with no image in it.
    write_file(damaged, good.substr(0, good.size() / 2));
    std::string text = "participant_id,session,site,age,sex,FA,MD,AD,RD\n";
    for (std::size_t r = 0; r < 4; ++r) {
        const StudyRow& row = study_rows[r];
        text += std::string(row.id) + "," + row.session + "," + row.site + "," + row.age + "," +
                row.sex;
        for (const std::string& metric : metrics) {
            std::string image = study().images.at(study().ids[r]).at(metric);
            // These are the only two gaps: a damaged MD in row 1, which is an error, and an empty
            // RD cell in row 3, which means not acquired and is none.
            if (r == 1 && metric == "MD") image = damaged;
            if (r == 3 && metric == "RD") image = "";
            text += "," + image;
        }
        text += "\n";
    }
    const std::string table = dir + "/participants.csv";
    write_file(table, text);
    // Names the image columns outright, so that session, site, age and sex are left as columns
    // that describe the subject.
    const std::vector<std::string> args{"--jobs", "3",         "--subjects",
                                        table,    "--metrics", "FA,MD,AD,RD"};
    const ProgramResult result = run(out_, args);

    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> named = lines_starting_with(result.err, "subject '");
    ASSERT_EQ(named.size(), 1u) << result.err;
    // The 46 characters end inside the word after "metric MD: ", so the test fixes who and what
    // failed but not the rest of the reason. The session is named too, since the ID alone fits two
    // rows.
    EXPECT_EQ(named[0].substr(0, 46), "subject 'sub-01' session '02': metric MD: cann") << named[0];
    // The row without an RD image is among the three that succeeded; only the damaged MD makes a
    // row partly failed.
    EXPECT_EQ(split_lines(result.err).back(), "3 subjects succeeded, 1 partly failed, 0 failed");

    // Which rows each metric has: the damaged MD and the RD not acquired are left out.
    const auto rows_of = [](const std::string& metric) {
        // Gives rows 0, 2 and 3 for MD, rows 0, 1 and 2 for RD, and all four for FA and AD.
        std::vector<std::size_t> rows;
        for (std::size_t r = 0; r < 4; ++r) {
            if (!(r == 1 && metric == "MD") && !(r == 3 && metric == "RD")) rows.push_back(r);
        }
        return rows;
    };
    // The table's participant_id column comes out as subjectID; the other descriptive columns keep
    // their names and order.
    const std::string lead = "subjectID,session,site,age,sex";
    const auto leading = [](std::size_t r) {
        const StudyRow& row = study_rows[r];
        return std::string(row.id) + "," + row.session + "," + row.site + "," + row.age + "," +
               row.sex;
    };
    // Set again for each metric from the reference header, always to the same number because the
    // tables share their labels; the checks after the loop use it.
    std::size_t tracts = 0;
    for (const std::string& metric : metrics) {
        const std::string folder = out_ + "/" + metric;
        std::set<std::string> files{"group_average.csv", "group_nvoxels.csv"};
        std::vector<std::string> ids;
        for (const std::size_t r : rows_of(metric)) {
            // File names join ID and session, as in "sub-01_ses-02", because two rows of one
            // subject would otherwise write to the same files.
            const std::string stem =
                std::string(study_rows[r].id) + "_ses-" + study_rows[r].session;
            for (const char* kind : {"ROIout", "combined"}) {
                files.insert(stem + "_" + kind + ".csv");
                EXPECT_EQ(read_file(folder + "/" + stem + "_" + kind + ".csv"),
                          read_file(study().reference(metric, study().ids[r], kind)))
                    << metric << " " << stem;
            }
            // Collects the IDs under which the references are filed, which are not those in the
            // participants table.
            ids.push_back(study().ids[r]);
        }
        EXPECT_EQ(folder_entries(folder), files) << metric;
        for (std::size_t column = 1; column <= 2; ++column) {
            // The single programs' numbers, each row led by its subject's carried cells.
            const std::vector<std::string> lines =
                split_lines(expected_group_table(study(), metric, ids, column));
            // Cuts "subjectID" from the reference header, leaving the comma and the labels, and
            // puts the five descriptive names before them.
            std::string expected = lead + lines[0].substr(std::string("subjectID").size()) + "\n";
            for (std::size_t k = 0; k < ids.size(); ++k) {
                // Swaps the reference ID for the row's own cells. For MD and k = 1 the row is 2,
                // so the leading "sub-03" of the reference line is replaced by
                // "sub-02,01,siteB,51,M" and the numbers after it stay.
                expected += leading(rows_of(metric)[k]) + lines[k + 1].substr(ids[k].size()) + "\n";
            }
            tracts = cells(lines[0]).size() - 1;
            EXPECT_EQ(
                read_file(folder + (column == 1 ? "/group_average.csv" : "/group_nvoxels.csv")),
                expected)
                << metric;
        }
    }

    // The long table: every computed subject-metric's tracts, led by the same cells.
    const std::vector<std::string> long_lines = split_lines(read_file(out_ + "/group_long.csv"));
    // 14 is 4 rows times 4 metrics less the two gaps. It is an ASSERT because the loop below
    // indexes the lines by this count.
    ASSERT_EQ(long_lines.size(), 1 + 14 * tracts);
    EXPECT_EQ(long_lines[0], lead + ",metric,tract,average,nvoxels");
    // Runs on through all rows and metrics and moves only in the innermost loop, so a combination
    // that is skipped takes up no lines.
    std::size_t line = 1;
    for (std::size_t r = 0; r < 4; ++r) {
        for (const std::string& metric : metrics) {
            const std::vector<std::size_t> rows = rows_of(metric);
            if (std::find(rows.begin(), rows.end(), r) == rows.end()) continue;
            for (std::size_t t = 0; t < tracts; ++t, ++line) {
                // The 2 stands for the commas after the leading cells and after the metric.
                EXPECT_EQ(long_lines[line].substr(0, leading(r).size() + metric.size() + 2),
                          leading(r) + "," + metric + ",")
                    << long_lines[line];
            }
        }
    }

    const std::vector<std::string> tract_lines = split_lines(read_file(out_ + "/tracts.csv"));
    EXPECT_EQ(tract_lines[0], "tract,description,hemisphere,kind,parts");
    // One line per tract and the header, so the table describes exactly the tracts of the group
    // tables.
    EXPECT_EQ(tract_lines.size(), tracts + 1);

    const Json record = Json::parse(read_file(out_ + "/provenance.json"));
    const Json& second = record["subjects"][1];
    EXPECT_EQ(second["id"], "sub-01");
    EXPECT_EQ(second["session"], "02");
    EXPECT_EQ(second["site"], "siteA");
    // Session and site have fields of their own; the remaining columns are kept together here, as
    // text even when they look like numbers.
    EXPECT_EQ(second["columns"], Json({{"age", "35"}, {"sex", "F"}}));
    EXPECT_EQ(second["status"], "partly failed");
    EXPECT_EQ(second["metrics"]["MD"]["status"], "failed");
    const Json& last = record["subjects"][3];
    EXPECT_EQ(last["status"], "succeeded");
    // An image that was not acquired is recorded as null and its metric with a status of its own,
    // so it can be told from a failure.
    EXPECT_EQ(last["images"]["RD"], nullptr);
    EXPECT_EQ(last["metrics"]["RD"], Json({{"status", "not acquired"}}));

    // Resumed, the run takes the three subjects that succeeded, reads the damaged one again and
    // writes the same bytes.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(out_)) {
        // The provenance is left out because a resumed run marks in it the subjects it took over.
        // With full paths as keys, the comparison at the end also finds a file that was added or
        // lost.
        if (entry.is_regular_file() && entry.path().filename() != "provenance.json") {
            before[entry.path().string()] = read_file(entry.path().string());
        }
    }
    std::vector<std::string> resumed_args = args;
    resumed_args.push_back("--resume");
    const ProgramResult resumed = run(out_, resumed_args);
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    // The row with the damaged MD is the one to read again; the row without RD counts as complete
    // and is taken over.
    EXPECT_NE(resumed.err.find("3 of 4 subjects taken from it, 1 to read"), std::string::npos)
        << resumed.err;
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(out_)) {
        if (entry.is_regular_file() && entry.path().filename() != "provenance.json") {
            after[entry.path().string()] = read_file(entry.path().string());
        }
    }
    EXPECT_EQ(after, before);
}

// A metric's table that cannot be written (a link to a folder stands at its name; a folder
// itself is found before any subject is read) fails the subject as a whole: the tables of its
// metrics written before it are removed again.
TEST_F(CohortStudy, ASubjectWhoseTableCannotBeWrittenKeepsNoTableOfAnyMetric) {
    fs::create_directories(temp_.path() + "/elsewhere");
    fs::create_directories(out_ + "/AD");
    // The name of sub-03's AD table is already taken by a link to a folder, so opening it for
    // writing fails. FA and MD come before AD in the table, which is why tables of theirs may
    // already exist then.
    fs::create_directory_symlink(temp_.path() + "/elsewhere", out_ + "/AD/sub-03_ROIout.csv");
    const ProgramResult result = run(out_, {"--jobs", "2", "--subjects", study().table});

    EXPECT_EQ(result.status, 1) << result.err;
    const std::string head =
        "subject 'sub-03': metric AD: cannot write ROI table '" + out_ + "/AD/sub-03_ROIout.csv': ";
    const std::vector<std::string> named = lines_starting_with(result.err, "subject '");
    EXPECT_FALSE(named.empty()) << result.err;
    // How many lines there are is left open; each one must name sub-03, the metric and the table
    // that could not be written.
    for (const std::string& line : named) EXPECT_EQ(line.substr(0, head.size()), head) << line;
    for (const char* metric : {"FA", "MD"}) {
        EXPECT_FALSE(fs::exists(out_ + "/" + metric + "/sub-03_ROIout.csv")) << metric;
        EXPECT_FALSE(fs::exists(out_ + "/" + metric + "/sub-03_combined.csv")) << metric;
    }
    const std::vector<std::string> others{"sub-01", "sub-02", "sub-04"};
    // AD is not in this list because the link still stands in its folder and would not match the
    // expected set of names.
    for (const char* metric : {"FA", "MD", "RD"}) {
        expect_metric_folder(study(), out_ + "/" + metric, metric, others);
    }
    // Removes the link itself, not the folder it points to.
    fs::remove(out_ + "/AD/sub-03_ROIout.csv");
}

struct IdRuleCase {
    const char* name;
    const char* rule;
    // Where each of the sample's first two subjects' image goes under the study folder.
    std::vector<std::string> places;
    // The expected IDs, one for each entry of `places` and in the same order.
    std::vector<std::string> ids;
};

void PrintTo(const IdRuleCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because CohortStudy already derives from
// googletest's Test; TestWithParam would bring in that base a second time.
class CohortIdRuleTest : public CohortStudy, public ::testing::WithParamInterface<IdRuleCase> {};

TEST_P(CohortIdRuleTest, NamesEachSubjectsTablesByTheRule) {
    const IdRuleCase& c = GetParam();
    std::vector<std::string> args{"--id-from", c.rule};
    for (std::size_t k = 0; k < c.places.size(); ++k) {
        const std::string image = temp_.path() + "/in/" + c.places[k];
        fs::create_directories(fs::path(image).parent_path());
        // Place k gets the image of sample subject k, which is also the study's FA image of
        // subject k, so the study's FA references hold the expected bytes.
        fs::copy_file(cohort().subjects[k].path, image);
        args.push_back(image);
    }
    const ProgramResult result = run(out_, args);
    ASSERT_EQ(result.status, 0) << result.err;
    // Images given on the command line make a flat layout: one metric, its tables in the output
    // folder itself, and no long table.
    std::set<std::string> expected{"group_average.csv", "group_nvoxels.csv", "provenance.json",
                                   "tracts.csv"};
    for (std::size_t k = 0; k < c.ids.size(); ++k) {
        for (const char* kind : {"ROIout", "combined"}) {
            const std::string name = c.ids[k] + "_" + kind + ".csv";
            expected.insert(name);
            EXPECT_EQ(read_file(out_ + "/" + name),
                      read_file(study().reference("FA", study().ids[k], kind)))
                << name;
        }
        EXPECT_EQ(cells(split_lines(read_file(out_ + "/group_average.csv"))[k + 1])[0], c.ids[k]);
    }
    EXPECT_EQ(folder_entries(out_), expected);
}

// Under "bids" the ID comes from the subject and, where there is one, the session:
// "site1/sub-01/ses-1/dwi/..." gives "sub-01_ses-1", and the site folder adds nothing. Under
// "folder" it is the name of the folder that holds the image, which tells apart two files both
// called FA.nii.gz.
INSTANTIATE_TEST_SUITE_P(
    Rules, CohortIdRuleTest,
    ::testing::Values(
        IdRuleCase{"BidsWithSessions",
                   "bids",
                   {"site1/sub-01/ses-1/dwi/sub-01_ses-1_FA.nii.gz",
                    "site1/sub-01/ses-2/dwi/sub-01_ses-2_FA.nii.gz"},
                   {"sub-01_ses-1", "sub-01_ses-2"}},
        IdRuleCase{"BidsWithoutSessions",
                   "bids",
                   {"site1/sub-01/dwi/sub-01_FA.nii.gz", "site2/sub-02/dwi/sub-02_FA.nii.gz"},
                   {"sub-01", "sub-02"}},
        IdRuleCase{"Folder", "folder", {"p01/FA.nii.gz", "p02/FA.nii.gz"}, {"p01", "p02"}}),
    [](const ::testing::TestParamInfo<IdRuleCase>& info) { return info.param.name; });

TEST_F(CohortStudy, TwoSitesWithTheSameBidsSubjectStopTheRunNamingBothPaths) {
    std::vector<std::string> paths;
    for (const char* site : {"site1", "site2"}) {
        const std::string image = temp_.path() + "/" + site + "/sub-01/dwi/sub-01_FA.nii.gz";
        fs::create_directories(fs::path(image).parent_path());
        // Both copies hold the same bytes, so it is the ID they share, not their content, that the
        // run objects to.
        fs::copy_file(cohort().subjects[0].path, image);
        paths.push_back(image);
    }
    const ProgramResult result = run(out_, {"--id-from", "bids", paths[0], paths[1]});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "cannot run cohort: subject images '" + paths[0] + "' and '" + paths[1] +
                              "' have the same ID 'sub-01'\n");
    // The clash is found before anything is written: not even the output folder is made.
    EXPECT_FALSE(fs::exists(out_));
}

// Kills a run held after its first subject (hold_after_the_first_subject) there. Returns the
// journal's lines.
std::vector<std::string> run_killed_after_the_first_subject(const std::vector<std::string>& args,
                                                            const std::string& out) {
    const HeldRun held = hold_after_the_first_subject(COHORT_EXE, args, out);
    ::kill(held.pid, SIGKILL);
    // Waiting for the killed process makes sure that it is gone before the journal is read below;
    // the status it ended with is not looked at. The descriptor of its error output belongs to the
    // caller once the run is held, so it is closed here.
    int status = 0;
    ::waitpid(held.pid, &status, 0);
    ::close(held.err);
    return split_lines(read_file(out + "/.skelvane-cohort.journal"));
}

// Counts the subjects that have the key "resumed" at all; a subject that was read in this run is
// recorded without it.
std::size_t resumed_count(const Json& record) {
    std::size_t count = 0;
    for (const Json& subject : record["subjects"]) count += subject.contains("resumed") ? 1 : 0;
    return count;
}

TEST_F(CohortStudy, AKilledRunIsResumedReadingOnlyTheSubjectsItDidNotFinish) {
    std::vector<std::string> args = options(out_);
    // One job makes the state at the kill predictable: sub-01 is finished and no table of sub-02
    // has been written.
    args.insert(args.end(), {"--jobs", "1", "--subjects", study().table});
    const std::vector<std::string> journal = run_killed_after_the_first_subject(args, out_);
    // Its first line and the one subject it finished.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(Json::parse(journal[1])["id"], "sub-01");
    // The record of the run is written at its end, so a killed run has only its journal to be
    // resumed from.
    EXPECT_FALSE(fs::exists(out_ + "/provenance.json"));
    EXPECT_FALSE(fs::exists(out_ + "/FA/sub-02_ROIout.csv"));

    args.push_back("--resume");
    const ProgramResult resumed = run_program(cohort_exe, args, nifti_env);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::vector<std::string> err = split_lines(resumed.err);
    // The numbers are the subjects taken over, all subjects, and those still to read: 1 of 4,
    // leaving 3.
    EXPECT_EQ(err.front(), resuming_line(out_ + "/.skelvane-cohort.journal", 1, 4, 3));
    // The progress counts the subjects read: three.
    ASSERT_GE(err.size(), 3u) << resumed.err;
    // Counted from the end, the last three lines are the finished progress, the note on uncompared
    // images and the summary; counting from the front would depend on how many progress lines came
    // out.
    EXPECT_EQ(err[err.size() - 3].substr(0, 14), "3/3 subjects, ") << resumed.err;
    EXPECT_EQ(err[err.size() - 2], uncompared_line(5)) << resumed.err;
    EXPECT_EQ(err.back(), "4 subjects succeeded, 0 failed");
    const Json record = Json::parse(read_file(out_ + "/provenance.json"));
    EXPECT_EQ(resumed_count(record), 1u);
    EXPECT_EQ(record["subjects"][0]["resumed"], true);
    // Once provenance.json is written the journal has served its purpose and must be gone.
    EXPECT_FALSE(fs::exists(out_ + "/.skelvane-cohort.journal"));
    for (const std::string& metric : metrics) {
        expect_metric_folder(study(), out_ + "/" + metric, metric, study().ids);
    }
    // A run without interruption, to show that being killed and resumed leaves no trace in the
    // long table.
    const std::string whole = temp_.path() + "/whole";
    ASSERT_EQ(run(whole, {"--subjects", study().table}).status, 0);
    EXPECT_EQ(read_file(out_ + "/group_long.csv"), read_file(whole + "/group_long.csv"));

    // A run that ended is resumed from its provenance.json: nothing is left to read.
    const ProgramResult again = run_program(cohort_exe, args, nifti_env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(split_lines(again.err).front(), resuming_line(out_ + "/provenance.json", 4, 4, 0));
    // Three of these were read by the run before, not by the one that was killed: a subject can be
    // taken over from a run that was itself resumed.
    EXPECT_EQ(resumed_count(Json::parse(read_file(out_ + "/provenance.json"))), 4u);
    EXPECT_EQ(read_file(out_ + "/group_long.csv"), read_file(whole + "/group_long.csv"));
    for (const std::string& metric : metrics) {
        EXPECT_EQ(read_file(out_ + "/" + metric + "/group_average.csv"),
                  read_file(whole + "/" + metric + "/group_average.csv"));
    }
}

// The layout of a plain list, one metric in the output folder itself, resumes as well.
TEST_F(CohortStudy, APlainListIsResumedFromItsProvenance) {
    std::vector<std::string> args;
    for (const SampleSubject& subject : cohort().subjects) args.push_back(subject.path);
    ASSERT_EQ(run(out_, args).status, 0);
    const std::string average = read_file(out_ + "/group_average.csv");
    // Only one of the subject's two tables goes, yet the subject as a whole has to be read again;
    // the other five stay as they are.
    const std::string gone = out_ + "/" + cohort().subjects[2].id + "_combined.csv";
    fs::remove(gone);
    args.push_back("--resume");
    const ProgramResult result = run(out_, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.err).front(), resuming_line(out_ + "/provenance.json", 5, 6, 1));
    EXPECT_EQ(read_file(gone), read_file(cohort().reference(cohort().subjects[2].id, "combined")));
    EXPECT_EQ(read_file(out_ + "/group_average.csv"), average);
    const Json record = Json::parse(read_file(out_ + "/provenance.json"));
    EXPECT_EQ(resumed_count(record), 5u);
    // The subject whose table was missing was read in this run, so it may not be marked as taken
    // over.
    EXPECT_FALSE(record["subjects"][2].contains("resumed"));
}

// Rows that share an image, by its path or by a hard link, are each matched against the files
// hashed for that row: all are taken again, adjacent rows of one path and a pair's two files
// included, and the resumed run writes the first run's bytes.
TEST_F(CohortStudy, RowsThatShareImagesAreAllResumedFromTheProvenance) {
    const SampleSubject& pair = cohort().subjects[5];
    const SampleSubject& single = cohort().subjects[0];
    const std::string link = temp_.path() + "/linked_FA.nii.gz";
    fs::create_hard_link(single.path, link);
    // r1 and r2 follow each other with the same pair of files, r3 and r4 are one file under two
    // names, and r5 and r6 come back to images used earlier. Matching a row against the files of
    // its neighbour, or against the first row with that image, would go wrong somewhere in this
    // order.
    const std::vector<std::pair<std::string, const SampleSubject*>> rows = {
        {"r1", &pair},   {"r2", &pair}, {"r3", &single},
        {"r4", &single}, {"r5", &pair}, {"r6", &single}};
    const std::string table = temp_.path() + "/shared.csv";
    std::string text = "id,FA\n";
    for (const auto& [id, image] : rows) {
        // r4 alone is given by the link; r3 and r6 name the same file by its own path.
        text += id + "," + (id == "r4" ? link : image->path) + "\n";
    }
    write_file(table, text);
    ASSERT_EQ(run(out_, {"--jobs", "2", "--subjects", table}).status, 0);
    std::map<std::string, std::string> first;
    for (const std::string& name : folder_entries(out_ + "/FA")) {
        first[name] = read_file(out_ + "/FA/" + name);
    }
    for (const auto& [id, image] : rows) {
        for (const char* kind : {"ROIout", "combined"}) {
            // Checks the first run against the references, as the later comparison only shows that
            // the resumed run agrees with the first.
            EXPECT_EQ(first.at(id + "_" + kind + ".csv"),
                      read_file(cohort().reference(image->id, kind)))
                << id << " " << kind;
        }
    }
    const std::string long_table = read_file(out_ + "/group_long.csv");

    const ProgramResult resumed = run(out_, {"--jobs", "2", "--subjects", table, "--resume"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(split_lines(resumed.err).front(), resuming_line(out_ + "/provenance.json", 6, 6, 0));
    EXPECT_EQ(resumed_count(Json::parse(read_file(out_ + "/provenance.json"))), 6u);
    std::map<std::string, std::string> again;
    for (const std::string& name : folder_entries(out_ + "/FA")) {
        again[name] = read_file(out_ + "/FA/" + name);
    }
    EXPECT_EQ(again, first);
    EXPECT_EQ(read_file(out_ + "/group_long.csv"), long_table);
}

// Images are compared by their bytes: one changed since is read again, under its old name.
TEST_F(CohortStudy, ASubjectWhoseImageChangedIsReadAgain) {
    const std::string image = temp_.path() + "/s_FA.nii.gz";
    fs::copy_file(cohort().subjects[0].path, image);
    std::vector<std::string> args{image, cohort().subjects[1].path, cohort().subjects[2].path};
    ASSERT_EQ(run(out_, args).status, 0);
    // Puts another subject's image at the same path. The path and the ID s_FA stay the same, so
    // only the content can tell that the old tables no longer fit.
    fs::copy_file(cohort().subjects[3].path, image, fs::copy_options::overwrite_existing);
    args.push_back("--resume");
    const ProgramResult result = run(out_, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(split_lines(result.err).front(), resuming_line(out_ + "/provenance.json", 2, 3, 1));
    for (const char* kind : {"ROIout", "combined"}) {
        // The tables keep the old name but must now hold the numbers of the image that was put in
        // its place.
        EXPECT_EQ(read_file(out_ + "/s_FA_" + kind + ".csv"),
                  read_file(cohort().reference(cohort().subjects[3].id, kind)));
    }
}

// A group table that cannot be written ends the run with status 3 after its subjects: their
// journal stays, and the next run takes them all.
TEST_F(CohortStudy, ARunThatStopsOnAnErrorAfterItsSubjectsIsResumedFromItsJournal) {
    fs::create_directories(temp_.path() + "/elsewhere");
    fs::create_directories(out_ + "/FA");
    // Blocks a group table of the first metric, which is written after the subjects are done;
    // their own tables are not affected.
    fs::create_directory_symlink(temp_.path() + "/elsewhere", out_ + "/FA/group_nvoxels.csv");
    std::vector<std::string> args{"--subjects", study().table};
    const ProgramResult failed = run(out_, args);
    EXPECT_EQ(failed.status, 3) << failed.err;
    EXPECT_EQ(split_lines(failed.err).back(),
              "cannot write group table '" + out_ + "/FA/group_nvoxels.csv': Is a directory");
    EXPECT_FALSE(fs::exists(out_ + "/provenance.json"));
    // The journal's first line and one line for each of the four subjects.
    EXPECT_EQ(split_lines(read_file(out_ + "/.skelvane-cohort.journal")).size(), 5u);

    // With the link gone the table can be written, and only the group tables and the records are
    // left to do.
    fs::remove(out_ + "/FA/group_nvoxels.csv");
    args.push_back("--resume");
    const ProgramResult resumed = run(out_, args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(split_lines(resumed.err).front(),
              resuming_line(out_ + "/.skelvane-cohort.journal", 4, 4, 0));
    for (const std::string& metric : metrics) {
        expect_metric_folder(study(), out_ + "/" + metric, metric, study().ids);
    }
}

struct ResumeCase {
    const char* name;
    // Changes what the second run finds; returns the options that replace the first run's.
    std::function<std::vector<std::string>(const Cohort&, const std::string& out,
                                           const std::string& dir)>
        change;
    const char* note;  // the first line, with OUT for the output folder and DIR for the temp one
    // At most 4, the size of the study: the test subtracts it from 4 to get the number of subjects
    // taken over.
    std::size_t read;  // subjects read
    bool earlier_run = true;  // a first run wrote in the output folder
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class CohortResumeTest : public CohortStudy, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(CohortResumeTest, TakesOnlyWhatIsUnchanged) {
    const ResumeCase& c = GetParam();
    const std::string dir = temp_.path();
    if (c.earlier_run) {
        ASSERT_EQ(run(out_, {"--subjects", study().table}).status, 0);
    }
    // Has to come after the first run, since some cases change or delete a table which that run
    // wrote.
    std::vector<std::string> args = c.change(cohort(), out_, dir);
    args.insert(args.end(), {"--out", out_, "--subjects", study().table, "--resume"});
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);
    ASSERT_EQ(result.status, 0) << result.err;
    // Puts the real paths in place of OUT and DIR, so that the whole first line can be compared
    // and not just a part of it.
    const std::string note = replaced(replaced(c.note, "OUT", out_), "DIR", dir);
    const std::vector<std::string> err = split_lines(result.err);
    EXPECT_EQ(err.front(), note);
    // The study's images hold no geometry: the atlas and the four subjects, read or resumed
    // with the verdict of the run that read them, go uncompared.
    ASSERT_GE(err.size(), 3u) << result.err;
    EXPECT_EQ(err[err.size() - 2], uncompared_line(5)) << result.err;
    if (c.read == 0) {
        // No progress when no subject is read.
        EXPECT_EQ(err.size(), 3u) << result.err;
    } else {
        EXPECT_EQ(err[err.size() - 3].substr(0, 14),
                  std::to_string(c.read) + "/" + std::to_string(c.read) + " subjects, ")
            << result.err;
    }
    EXPECT_EQ(resumed_count(Json::parse(read_file(out_ + "/provenance.json"))), 4 - c.read);
    // Holds for every case because no change alters the data: the unpacked atlas has the same
    // voxels, the copied look-up table the same bytes, and a changed or deleted table is written
    // anew.
    for (const std::string& metric : metrics) {
        expect_metric_folder(study(), out_ + "/" + metric, metric, study().ids);
    }
}

// Leaves out --out, which the callers add themselves, as some of them need a folder of their own.
std::vector<std::string> same_shared(const Cohort& c) {
    return {"--lut", c.lut, "--skeleton", c.skeleton, "--atlas", c.atlas};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CohortResumeTest,
    ::testing::Values(
        ResumeCase{
            "NoEarlierRun",
            [](const Cohort& c, const std::string&, const std::string&) { return same_shared(c); },
            "nothing to resume in 'OUT': it holds no record of an earlier run; every "
            "subject is read",
            4, false},
        // The same voxels, but other bytes: the atlas is no longer the one the tables came from.
        ResumeCase{"AtlasChanged",
                   [](const Cohort& c, const std::string&, const std::string& dir) {
                       const std::string atlas = dir + "/atlas.nii";
                       // After the script, sh takes the first argument as $0 and the next as $1,
                       // so the paths reach gzip without being quoted into the script.
                       run_or_fail("/bin/sh", {"-c", "gzip -dc \"$0\" > \"$1\"", c.atlas, atlas});
                       return std::vector<std::string>{"--lut",    c.lut,     "--skeleton",
                                                       c.skeleton, "--atlas", atlas};
                   },
                   "not resuming: the atlas 'DIR/atlas.nii' is not what the earlier run in "
                   "'OUT/provenance.json' read; every subject is read again",
                   4},
        // The same bytes under another name are the same look-up table.
        ResumeCase{"LookUpTableCopied",
                   [](const Cohort& c, const std::string&, const std::string& dir) {
                       const std::string lut = dir + "/lut_copy.txt";
                       fs::copy_file(c.lut, lut);
                       return std::vector<std::string>{"--lut",    lut,       "--skeleton",
                                                       c.skeleton, "--atlas", c.atlas};
                   },
                   "resuming the run recorded in 'OUT/provenance.json': 4 of 4 subjects taken "
                   "from it, 0 to read",
                   0},
        ResumeCase{"ATableChanged",
                   [](const Cohort& c, const std::string& out, const std::string&) {
                       const std::string table = out + "/RD/sub-03_combined.csv";
                       // The added row leaves the table well formed, so only a comparison with
                       // what the earlier run recorded can show the change.
                       write_file(table, read_file(table) + "extra,1,1\n");
                       return same_shared(c);
                   },
                   "resuming the run recorded in 'OUT/provenance.json': 3 of 4 subjects taken "
                   "from it, 1 to read",
                   1},
        ResumeCase{"ATableGone",
                   [](const Cohort& c, const std::string& out, const std::string&) {
                       // One of the subject's eight tables is missing; the subject is then read
                       // again in all its metrics.
                       fs::remove(out + "/MD/sub-04_ROIout.csv");
                       return same_shared(c);
                   },
                   "resuming the run recorded in 'OUT/provenance.json': 3 of 4 subjects taken "
                   "from it, 1 to read",
                   1}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

struct StatusCase {
    const char* name;
    // The arguments after the shared options, given the temporary folder.
    std::function<std::vector<std::string>(const Cohort&, const Study&, const std::string& dir)>
        args;
    int status;
    const char* last_line_part;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CohortStatusTest : public CohortStudy, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CohortStatusTest, TellsWhatBecameOfTheRun) {
    const StatusCase& c = GetParam();
    const std::string dir = temp_.path();
    std::vector<std::string> args = c.args(cohort(), study(), dir);
    // A second --out beside the one a case brings would change what is tested, so the default is
    // added only where there is none.
    if (std::find(args.begin(), args.end(), "--out") == args.end()) {
        args.insert(args.end(), {"--out", out_});
    }
    const ProgramResult result = run_program(cohort_exe, args, nifti_env);
    EXPECT_EQ(result.status, c.status) << result.err;
    ASSERT_FALSE(result.err.empty());
    // Looks only at the last line, where the run tells its outcome, and only for a part of it, as
    // several of the messages hold temporary paths.
    EXPECT_NE(split_lines(result.err).back().find(c.last_line_part), std::string::npos)
        << result.err;
}

std::vector<std::string> shared_and(const Cohort& c, std::vector<std::string> more) {
    std::vector<std::string> args = same_shared(c);
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The cases cover each exit status: 0 when all subjects succeed, 1 when some do, 2 when the
// command line or the subject list is refused, 3 when a shared input or the output folder cannot
// be used, and 4 when no subject succeeds. A single missing image thus gives 1 beside a good one
// but 4 when it is the only one.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CohortStatusTest,
    ::testing::Values(
        StatusCase{"EverySubjectSucceeded",
                   [](const Cohort& c, const Study& s, const std::string&) {
                       return shared_and(c, {"--subjects", s.table});
                   },
                   0, "4 subjects succeeded, 0 failed"},
        StatusCase{"SomeSubjectsFailed",
                   [](const Cohort& c, const Study&, const std::string& dir) {
                       // The ghost image is named but never created, so this subject fails while
                       // the first one is computed.
                       return shared_and(c, {c.subjects[0].path, dir + "/ghost_FA.nii.gz"});
                   },
                   1, "1 subject succeeded, 1 failed"},
        StatusCase{"EverySubjectFailed",
                   [](const Cohort& c, const Study&, const std::string& dir) {
                       return shared_and(c, {dir + "/ghost_FA.nii.gz"});
                   },
                   4, "0 subjects succeeded, 1 failed"},
        StatusCase{"BadCommandLine",
                   [](const Cohort& c, const Study&, const std::string&) {
                       return shared_and(c, {"--id-from", "initials", c.subjects[0].path});
                   },
                   2, "--id-from: initials not in {name,bids,folder}"},
        StatusCase{"BadSubjectTable",
                   [](const Cohort& c, const Study&, const std::string& dir) {
                       write_file(dir + "/t.csv", "name,FA\np1," + c.subjects[0].path + "\n");
                       return shared_and(c, {"--subjects", dir + "/t.csv"});
                   },
                   2, "/t.csv': line 1, column 1: the header's first column is 'name', not one"},
        StatusCase{"MissingSubjectList",
                   [](const Cohort& c, const Study&, const std::string& dir) {
                       return shared_and(c, {"--subjects", dir + "/none.csv"});
                   },
                   2, "cannot open subject list"},
        StatusCase{"SkeletonMissing",
                   [](const Cohort& c, const Study& s, const std::string& dir) {
                       return std::vector<std::string>{
                           "--lut",   c.lut,   "--skeleton", dir + "/none.nii.gz",
                           "--atlas", c.atlas, "--subjects", s.table};
                   },
                   3, "none.nii.gz': No such file or directory"},
        StatusCase{"OutputFolderIsAFile",
                   [](const Cohort& c, const Study& s, const std::string& dir) {
                       // An ordinary file stands where the output folder should be made, which
                       // stops the run as a whole instead of failing its subjects.
                       write_file(dir + "/file", "");
                       return shared_and(c, {"--out", dir + "/file", "--subjects", s.table});
                   },
                   3, "/file'"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

struct ListingCase {
    const char* name;
    // Stands in the study folder while the test runs, so that relative paths such as
    // "sub-01/MD.nii.gz" lead to the study's images.
    std::string table;  // written as DIR/t.csv, its images those of the study
    std::vector<std::string> args;
    int status;
    std::string out;  // with DIR for the study's folder
    const char* err_part;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class CohortListingTest : public CohortStudy, public ::testing::WithParamInterface<ListingCase> {};

// --list-subjects needs no look-up table, skeleton, atlas or output folder, and reads no image.
TEST_P(CohortListingTest, PrintsTheSubjectsAsResolvedOrRefusesThem) {
    const ListingCase& c = GetParam();
    const std::string dir = study().folder->path();
    write_file(dir + "/t.csv", c.table);
    std::vector<std::string> args{"--subjects", dir + "/t.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The other runs get nifti_env; here FSLOUTPUTTYPE is unset on purpose, to show that a listing
    // does without it.
    const ProgramResult result = run_program(cohort_exe, args, {{"FSLOUTPUTTYPE", unset_variable}});
    // Removed before any check, because the study folder is shared with the other cases, which
    // write a table of the same name.
    fs::remove(dir + "/t.csv");
    EXPECT_EQ(result.status, c.status) << result.err;
    // Compares the whole output, so a refused table must not leave the part of the listing that
    // was still good.
    EXPECT_EQ(result.out, replaced(c.out, "DIR", dir));
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CohortListingTest,
    ::testing::Values(
        ListingCase{"Tsv",
                    "participant_id,session,age,MD,AD\nsub-01,01,34,sub-01/MD.nii.gz,\n",
                    {"--list-subjects", "tsv", "--metrics", "MD,AD"},
                    0,
                    "subjectID\tsession\tage\tmetric\timage\n"
                    "sub-01\t01\t34\tMD\tDIR/sub-01/MD.nii.gz\n"
                    "sub-01\t01\t34\tAD\t\n",
                    ""},
        ListingCase{"ARefusedTable",
                    "participant_id,session,MD\nsub-01,01,sub-01/MD.nii.gz\n"
                    "sub-01,01,sub-01/MD.nii.gz\n",
                    {"--list-subjects", "json"},
                    2,
                    "",
                    "line 3, column 1: ID 'sub-01' in session '01' is already on line 2"},
        ListingCase{"AnUnknownFormat",
                    "id,MD\nsub-01,sub-01/MD.nii.gz\n",
                    {"--list-subjects", "xml"},
                    2,
                    "",
                    "--list-subjects: xml not in {tsv,json}"}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

TEST(CohortVersion, IsTheProgramAndItsVersion) {
    const ProgramResult result = run_program(cohort_exe, {"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("skelvane_cohort_exe ") + SKELVANE_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

TEST(CohortHelp, TellsTheSubjectTableTheIdRulesAndTheExitStatuses) {
    const ProgramResult result = run_program(cohort_exe, {"--help"});
    EXPECT_EQ(result.status, 0);
    // Looks for single phrases rather than the whole text, so the help can be reworded around
    // them; the options, the ID columns and the exit statuses have to stay in it.
    for (const char* part :
         {"--id-from RULE", "--resume", "--version", "relative to the table's folder",
          "Exit status: 0", "1 some subjects' metrics failed", "2 a bad command line",
          "3 nothing could be computed", "4 none of the subjects could be computed",
          "participant_id", "--metrics", "--list-subjects", "SLURM_CPUS_PER_TASK"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
