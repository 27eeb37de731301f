#pragma once

#include <string>
#include <thread>
#include <utility>

#include "cohort/published.h"
#include "image/extents.h"
#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"
#include "roi/skeleton_index_loading.h"
#include "tracts/combined_layout.h"

// What every subject of a cohort is measured against that is known before any image is read.
struct SharedInputs {
    LabelTable table;
    const CombinedLayout* layout = nullptr;  // of every subject's combined table, from `table`
    std::string skeleton_path;
    std::string atlas_path;
    ImageOptions image_options;  // how every image of the cohort is opened
    // An atlas or subject of other geometry than the skeleton's is warned of, not refused.
    bool ignore_geometry = false;
};

inline GeometryMismatch geometry_mismatch(const SharedInputs& inputs) {
    return inputs.ignore_geometry ? GeometryMismatch::warn : GeometryMismatch::refuse;
}

// What a subject is told when it needs a shared image that failed: the run ends on that
// failure's one line, and no subject is reported. It is no std::exception, so that no
// subject's handling of its own failures takes it for one.
struct SharedImageFailed {
    std::string line;
};

// The skeleton and the atlas of a cohort, published part by part, in this order, while the
// subjects run; each part is final once published:
//   the skeleton's geometry and extents, from its header, so that every subject is refused by its
//   extents before any of its data are read; the skeleton's voxels, so that subjects are read at
//   them; the atlas's regions at those voxels, which the averages take with them.
// A failure is published, as SharedImageFailed, in place of the part that failed and of every
// later one. The loader alone publishes; whoever holds the images as const only reads.
class SharedImages {
  public:
    // Each waits until its part is published; then the part, or throws SharedImageFailed.
    const std::optional<Geometry>& skeleton_geometry() const { return geometry_.get(); }
    const Extents& skeleton_extents() const { return extents_.get(); }
    const SkeletonVoxels& skeleton_voxels() const { return voxels_.get(); }
    const AtlasRegions& atlas_regions() const { return regions_.get(); }

    // Without waiting: the part, or nullptr while it is not yet published; throws
    // SharedImageFailed once it failed.
    const SkeletonVoxels* skeleton_voxels_if_published() const {
        return voxels_.get_if_published();
    }
    const AtlasRegions* atlas_regions_if_published() const { return regions_.get_if_published(); }

    // Without waiting: throws SharedImageFailed once a shared image failed.
    void throw_if_failed() const { regions_.get_if_published(); }

    // The skeleton's geometry and extents together; without a geometry when none is given.
    void publish_extents(Extents extents, std::optional<Geometry> geometry = std::nullopt) {
        geometry_.publish(std::move(geometry));
        extents_.publish(std::move(extents));
    }
    void publish_voxels(SkeletonVoxels voxels) { voxels_.publish(std::move(voxels)); }
    void publish_regions(AtlasRegions regions) { regions_.publish(std::move(regions)); }
    // Publishes the failure `line` in place of every part not yet published.
    void fail(const std::string& line);

  private:
    Published<std::optional<Geometry>> geometry_;
    Published<Extents> extents_;
    Published<SkeletonVoxels> voxels_;
    Published<AtlasRegions> regions_;
};

// Loads the images of `inputs` as skelvane_exe loads them, without its console lines, and
// publishes them in `images` on the calling thread: the skeleton for its positive voxels, then
// the atlas at those voxels alone, its extents checked against the skeleton's before its data
// are read. An atlas of other geometry is refused (unless inputs.ignore_geometry) before the
// skeleton's extents are published, so before any subject is read. A failure is published as
// its one line; the atlas is not read once the skeleton failed. The atlas's verdict goes to
// `atlas_geometry`.
void load_shared_images(const SharedInputs& inputs, SharedImages& images, std::string& warnings,
                        GeometryVerdict& atlas_geometry);

// load_shared_images on a thread of its own, apart from the subjects' threads, started by the
// constructor; on the calling thread, before the constructor returns, when no thread can be
// started. `inputs` must outlive it.
class SharedImageLoader {
  public:
    explicit SharedImageLoader(const SharedInputs& inputs);
    // Waits for the load to end.
    ~SharedImageLoader();
    SharedImageLoader(const SharedImageLoader&) = delete;
    SharedImageLoader& operator=(const SharedImageLoader&) = delete;

    const SharedImages& images() const { return images_; }

    // Waits for the load to end; then the image library's lines about the shared images, each
    // ended by a line feed.
    const std::string& warnings();

    // Waits for the load to end; then how the atlas compares with the skeleton.
    const GeometryVerdict& atlas_geometry();

  private:
    SharedImages images_;
    std::string warnings_;
    GeometryVerdict atlas_geometry_;
    std::thread thread_;
};
