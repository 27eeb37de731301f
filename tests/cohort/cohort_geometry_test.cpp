// skelvane_cohort_exe and images of other geometry than the skeleton's: a subject fails with
// the difference, an atlas ends the run before any subject is read, --ignore-geometry makes
// both warnings; provenance.json holds every verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "geometry_cases.h"
#include "image_writer.h"
#include "nifti_env.h"
#include "run_program.h"
#include "sample_cohort.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
const std::string exe = COHORT_EXE;

// Tests change the public layouts first and then call run(), which writes the images and fills the
// path strings; until then the paths are empty, so provenance() needs an earlier run(). A second
// run() on the same object works in the same output folder, which the resume test relies on.
struct GeometryCohort {
    TempFolder temp{"cohort_geometry"};
    std::string lut, skeleton, atlas, subject, other, out;
    // Voxels 2 and 8 are zero, the other ten are 1. The test with a fraction in the atlas depends
    // on voxel 0 being one of the ten.
    ImageLayout skeleton_layout =
        values_image(3, 2, 2, DT_FLOAT32, {1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1});
    ImageLayout atlas_layout =
        values_image(3, 2, 2, DT_UINT8, {1, 1, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2});
    ImageLayout subject_layout = values_image(
        3, 2, 2, DT_FLOAT32, {0.5, 0.25, 0.5, 0.75, 0.5, 0.25, 0.5, 0.75, 0.5, 0.25, 0.5, 0.75});

    GeometryCohort() {
        for (ImageLayout* layout : {&skeleton_layout, &atlas_layout, &subject_layout})
            skeleton_geometry(*layout);
    }

    // Subject "A" of `subject_layout`, subject "B" of the skeleton's geometry.
    ProgramResult run(const std::vector<std::string>& extra = {}) {
        lut = temp.path() + "/lut.txt";
        write_file(lut, "1\tLeft\tx\n2\tRight\tx\n");
        skeleton = write_image(temp.path() + "/skeleton", skeleton_layout);
        atlas = write_image(temp.path() + "/atlas", atlas_layout);
        subject = write_image(temp.path() + "/A", subject_layout);
        // B copies the values of A and then has its geometry set back, so the two subjects' tables
        // can be compared byte for byte whatever a case did to A. Its qform_code is cleared as
        // well, and the tests still expect the verdict "same" for it.
        ImageLayout b = subject_layout;
        skeleton_geometry(b);
        b.qform_code = 0;
        other = write_image(temp.path() + "/B", b);
        out = temp.path() + "/out";
        std::vector<std::string> args = {"--lut", lut,     "--skeleton", skeleton, "--atlas",
                                         atlas,   "--out", out,          "--jobs", "2"};
        // Options go before the images, and A before B: the tests look for A at subjects[0] and
        // for B at subjects[1] of the record.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(subject);
        args.push_back(other);
        return run_program(exe, args, nifti_env);
    }

    nlohmann::json provenance() const {
        return nlohmann::json::parse(read_file(out + "/provenance.json"));
    }
};

// Matches whole lines only: the newline put in front lets the first line match, and the one behind
// rules out a mere prefix. In "a\nbc\n" it finds "a" and "bc" but not "b"; a last line without its
// newline is not found.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::string difference_line(const std::string& role, const std::string& path,
                            const std::string& skeleton, const std::string& reason) {
    return role + " '" + path + "' and skeleton '" + skeleton + "' differ in geometry: " + reason;
}

// The codes are looked at before the reason, so a case with both at 0 gives "not compared"
// whatever its reason says.
std::string verdict_of(const GeometryCase& c) {
    if (c.sform_code == 0 && c.qform_code == 0) return "not compared: no geometry";
    return c.reason ? "differs: " + *c.reason : "same";
}

class CohortGeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(CohortGeometryTest, ASubjectOfOtherGeometryFailsWithTheDifference) {
    GeometryCohort cohort;
    set_geometry(cohort.subject_layout, GetParam());
    const ProgramResult result = cohort.run();
    const std::optional<std::string>& reason = GetParam().reason;
    EXPECT_EQ(result.status, reason ? 1 : 0) << result.err;
    EXPECT_EQ(result.out, "");
    if (reason) {
        EXPECT_TRUE(
            has_line(result.err, "subject 'A': " + difference_line("subject image", cohort.subject,
                                                                   cohort.skeleton, *reason)))
            << result.err;
        EXPECT_FALSE(fs::exists(cohort.out + "/A_ROIout.csv"));
    }
    EXPECT_TRUE(fs::exists(cohort.out + "/B_ROIout.csv"));
    // Only A can lack a geometry here, hence the count of 1 in the warning. Comparing has_line
    // with `none` also checks that the warning stays away in the other cases.
    const bool none = GetParam().sform_code == 0 && GetParam().qform_code == 0;
    EXPECT_EQ(has_line(result.err,
                       "warning: the geometry of 1 image could not be compared with "
                       "the skeleton's: one of them holds none"),
              none)
        << result.err;
    const nlohmann::json record = cohort.provenance();
    EXPECT_EQ(record["subjects"][0]["geometry"], verdict_of(GetParam()));
    EXPECT_EQ(record["subjects"][1]["geometry"], "same");
    EXPECT_EQ(record["inputs"][2]["role"], "atlas");
    EXPECT_EQ(record["inputs"][2]["geometry"], "same");
}

TEST_P(CohortGeometryTest, IgnoreGeometryMakesASubjectsDifferenceAWarning) {
    GeometryCohort cohort;
    set_geometry(cohort.subject_layout, GetParam());
    const ProgramResult result = cohort.run({"--ignore-geometry"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    if (const std::optional<std::string>& reason = GetParam().reason) {
        EXPECT_TRUE(has_line(
            result.err, "subject 'A': warning: " + difference_line("subject image", cohort.subject,
                                                                   cohort.skeleton, *reason)))
            << result.err;
    } else {
        EXPECT_EQ(result.err.find("differ in geometry"), std::string::npos) << result.err;
    }
    // B holds the same values in the skeleton's geometry, so equal tables show that an ignored
    // difference leaves the numbers as they are.
    EXPECT_EQ(read_file(cohort.out + "/A_ROIout.csv"), read_file(cohort.out + "/B_ROIout.csv"));
    EXPECT_EQ(cohort.provenance()["subjects"][0]["geometry"], verdict_of(GetParam()));
}

TEST_P(CohortGeometryTest, AnAtlasOfOtherGeometryEndsTheRunBeforeAnySubject) {
    GeometryCohort cohort;
    set_geometry(cohort.atlas_layout, GetParam());
    const ProgramResult result = cohort.run();
    const std::optional<std::string>& reason = GetParam().reason;
    // Cases without a difference only have to succeed; the rest of the test is about a refused
    // atlas.
    if (!reason) {
        EXPECT_EQ(result.status, 0) << result.err;
        return;
    }
    EXPECT_EQ(result.status, 3);
    // The whole of standard error is compared, so a refused atlas may leave no progress, warning
    // or summary beside this one line.
    EXPECT_EQ(result.err, difference_line("atlas", cohort.atlas, cohort.skeleton, *reason) + "\n");
    EXPECT_FALSE(fs::exists(cohort.out + "/A_ROIout.csv"));
    EXPECT_FALSE(fs::exists(cohort.out + "/B_ROIout.csv"));
    EXPECT_FALSE(fs::exists(cohort.out + "/provenance.json"));

    GeometryCohort ignored;
    set_geometry(ignored.atlas_layout, GetParam());
    const ProgramResult warned = ignored.run({"--ignore-geometry"});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_TRUE(has_line(warned.err, "warning: " + difference_line("atlas", ignored.atlas,
                                                                   ignored.skeleton, *reason)))
        << warned.err;
    EXPECT_EQ(ignored.provenance()["inputs"][2]["geometry"], "differs: " + *reason);
}

// A resumed subject keeps the verdict of the run that read it; one of other geometry that
// an earlier run let through with --ignore-geometry is read again, and refused, by a run
// without it.
TEST_P(CohortGeometryTest, AResumedSubjectKeepsItsVerdictUnlessThisRunWouldRefuseIt) {
    for (const bool ignore_again : {false, true}) {
        SCOPED_TRACE(ignore_again ? "resumed with --ignore-geometry" : "resumed without it");
        GeometryCohort cohort;
        set_geometry(cohort.subject_layout, GetParam());
        // The first run ignores geometry so that A succeeds and leaves tables to resume from even
        // where the case differs.
        ASSERT_EQ(cohort.run({"--ignore-geometry"}).status, 0);
        const std::optional<std::string>& reason = GetParam().reason;
        // A is refused only if it differs and this run does not ignore that. Then 1 of 2 subjects
        // is taken and 1 read, with status 1; otherwise 2 of 2 are taken and none is read.
        const bool read_again = reason && !ignore_again;
        std::vector<std::string> extra{"--resume"};
        if (ignore_again) extra.push_back("--ignore-geometry");
        const ProgramResult result = cohort.run(extra);

        EXPECT_EQ(result.status, read_again ? 1 : 0) << result.err;
        EXPECT_TRUE(has_line(result.err, resuming_line(cohort.out + "/provenance.json",
                                                       read_again ? 1 : 2, 2, read_again ? 1 : 0)))
            << result.err;
        const nlohmann::json record = cohort.provenance();
        EXPECT_EQ(record["subjects"][0]["status"], read_again ? "failed" : "succeeded");
        EXPECT_EQ(record["subjects"][0]["geometry"], verdict_of(GetParam()));
        EXPECT_EQ(record["subjects"][1]["geometry"], "same");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CohortGeometryTest, testing::ValuesIn(geometry_cases()),
                         [](const testing::TestParamInfo<GeometryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CohortContentWarnings, SeveralVolumesAndAtlasFractionsAreWarnedOf) {
    GeometryCohort cohort;
    cohort.subject_layout.nt = 2;
    // The layout holds 3 * 2 * 2 = 12 values per volume; growing it to 24 adds a second volume of
    // ones behind the first.
    cohort.subject_layout.values.resize(24, 1.0);
    // The fraction 1.5 lies on voxel 0, where the skeleton is 1, so exactly one skeleton voxel is
    // counted. This is a new layout, so the geometry set by the constructor is lost and has to be
    // set again.
    cohort.atlas_layout = values_image(3, 2, 2, DT_FLOAT32, {1.5, 1, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2});
    skeleton_geometry(cohort.atlas_layout);
    const ProgramResult result = cohort.run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(has_line(result.err, "subject 'A': warning: image '" + cohort.subject +
                                         "' holds 2 volumes; only the first is read"))
        << result.err;
    EXPECT_TRUE(has_line(result.err, "warning: atlas '" + cohort.atlas +
                                         "': 1 skeleton voxels hold values that are not whole "
                                         "numbers, which no look-up value matches"))
        << result.err;
}

}  // namespace
