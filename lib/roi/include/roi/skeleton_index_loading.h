#pragma once

#include <string>
#include <vector>

#include "image/extents.h"
#include "image/image_options.h"
#include "image/volume_loader.h"
#include "roi/label_table.h"
#include "roi/report.h"
#include "roi/roi_single_pass.h"

// How both programs read their images for the averages, none of them held as a whole grid.
// Each fails as the volume loader fails, and tells its warnings and the loader's to `report`.

// What an image of another geometry than the skeleton's does to the run.
enum class GeometryMismatch {
    warn,   // "warning: <the difference>" told as a warning; the run goes on
    refuse  // RunError with the difference
};

// The opened `image`, in its `role` ("atlas", "subject image"), compared with the skeleton's
// geometry: the difference, "<role> 'PATH' and skeleton 'SKELETON' differ in geometry: <what>",
// warned of or refused as `on_mismatch` says. The verdict is in `verdict` before any refusal.
void check_geometry(const std::string& role, const OpenImage& image,
                    const std::string& skeleton_path,
                    const std::optional<Geometry>& skeleton_geometry, GeometryMismatch on_mismatch,
                    GeometryVerdict& verdict, roi::Report& report);

// "warning: image 'PATH' holds N volumes; only the first is read" when it holds more than one.
void warn_of_volumes(const OpenImage& image, roi::Report& report);

// The skeleton's voxels (index_skeleton_voxels), from its positive voxels read piece by piece.
SkeletonVoxels load_skeleton_voxels(const std::string& skeleton_path, const ImageOptions& options,
                                    roi::Report& report);

// The atlas's regions at the skeleton's voxels (index_atlas_regions), from the atlas read at
// those voxels alone. An atlas whose extents differ from the skeleton's is refused before its
// data are read, and one of other geometry is handled as `on_mismatch` says, its verdict in
// `verdict`. Atlas values that are not whole numbers at skeleton voxels are warned of.
AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table,
                                const ImageOptions& options, GeometryMismatch on_mismatch,
                                GeometryVerdict& verdict, roi::Report& report);

// The same, an atlas of other geometry warned of, as skelvane_exe does.
AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table,
                                const ImageOptions& options, roi::Report& report);

// Throws RunError naming both images unless the opened subject image has the extents of the
// skeleton, `skeleton_extents`; its data are not read.
void check_subject_extents(const OpenImage& subject, const std::string& skeleton_path,
                           const Extents& skeleton_extents);

// A subject's values at the skeleton's voxels, in the order of `skeleton.voxels`, read without
// holding its volume; other extents are refused before its data are read, other geometry and
// more than one volume are warned of.
std::vector<float> load_subject_samples(const std::string& subject_path,
                                        const std::string& skeleton_path,
                                        const SkeletonVoxels& skeleton, const ImageOptions& options,
                                        roi::Report& report);
