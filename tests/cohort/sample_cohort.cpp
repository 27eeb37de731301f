#include "sample_cohort.h"

#include <filesystem>

#include "image_writer.h"

namespace {

std::vector<float> pattern_values(int seed) {
    std::vector<float> values(static_cast<std::size_t>(sample_nx) * sample_ny * sample_nz);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Some zero and negative voxels, which no average may take.
        values[i] = static_cast<float>(static_cast<int>((i * 37 + seed * 11) % 101) - 5) / 97.0f;
    }
    return values;
}

}  // namespace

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
    for (int s = 1; s <= 4; ++s) {
        const std::string id = "subject0" + std::to_string(s) + "_FA";
        cohort.subjects.push_back({data + "/" + id + ".nii.gz", id});
    }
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
