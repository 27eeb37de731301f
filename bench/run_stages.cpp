// One subject's run as skelvane_exe makes it, through the same library calls, each stage timed:
// the look-up table, the skeleton read (inflated, checked and scanned for its voxels) and
// indexed, the atlas read at those voxels and indexed into regions, the subject read at them,
// the averages and the table written. Run once per process, so that each stage meets memory as
// a run of skelvane_exe meets it; prints one line "STAGE MILLISECONDS" per stage, in run order.
//
//   run_stages LUT SKELETON ATLAS SUBJECT TABLE
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/report.h"
#include "common/run_error.h"
#include "image/geometry.h"
#include "image/image_options.h"
#include "image/volume_loader.h"
#include "roi/label_table.h"
#include "roi/report.h"
#include "roi/roi_single_pass.h"
#include "roi/subject_table_writer.h"

namespace {

class QuietTables final : public TableReport {
  public:
    void existing_table_replaced(const std::string&) override {}
    void empty_row(const std::string&) override {}
};

class StageClock {
  public:
    // The time since the last stage ended, as the stage `name`.
    void stage(const char* name) {
        const auto now = std::chrono::steady_clock::now();
        stages_.emplace_back(name, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    const std::vector<std::pair<const char*, double>>& stages() const { return stages_; }

  private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::vector<std::pair<const char*, double>> stages_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: run_stages LUT SKELETON ATLAS SUBJECT TABLE" << std::endl;
        return 1;
    }
    const ImageOptions options{std::string("NIFTI_GZ"), false};
    try {
        StageClock clock;
        roi::WarningLines warnings;
        const LabelTable table = roi::read_label_table(argv[1], warnings);
        clock.stage("look-up_table");
        std::vector<std::uint32_t> voxels;
        Extents extents;
        std::optional<Geometry> geometry;
        {
            OpenImage skeleton(argv[2], options, warnings);
            extents = skeleton.extents();
            geometry = geometry_of(skeleton.header());
            voxels = skeleton.read_positive_voxel_indices();
        }
        clock.stage("skeleton_read");
        SkeletonVoxels skeleton = index_skeleton_voxels(extents, std::move(voxels));
        skeleton.geometry = geometry;
        clock.stage("skeleton_index");
        const std::vector<float> labels =
            OpenImage(argv[3], options, warnings).read_voxels_at(skeleton.voxels);
        clock.stage("atlas_read");
        const AtlasRegions regions = index_atlas_regions(skeleton, labels, table);
        clock.stage("atlas_regions");
        const std::vector<float> values =
            OpenImage(argv[4], options, warnings).read_voxels_at(skeleton.voxels);
        clock.stage("subject_read");
        const SubjectRoiStats stats = roi_stats_for_samples(skeleton, regions, values);
        clock.stage("averages");
        QuietTables quiet;
        roi::create_subj_table(argv[5], stats, table, quiet);
        clock.stage("table");
        for (const auto& [name, milliseconds] : clock.stages()) {
            std::printf("%s %.3f\n", name, milliseconds);
        }
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
