#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/extents.h"
#include "image/file_watcher.h"
#include "image/fsl_handle.h"
#include "image/image_errors.h"
#include "image/image_header.h"
#include "image/image_options.h"
#include "image/report.h"
#include "image/sparse_volume.h"
#include "image/voxel_grid.h"

// An image opened for reading, the entry to the library: its name resolved, its files opened,
// its header checked and its extents and data type known, and no voxel data read yet. So a
// caller can refuse an image by its extents before it costs the reading of its data. One of the
// reads takes its voxels.
class OpenImage {
  public:
    // Opens the image at `path` (any form nifticlib reads) as fsl_open does, its warnings told
    // to `report`. Throws ImageNotFound when a file of the image is missing, RunError when the
    // image cannot be opened otherwise or has extents below 1 or of 2^31 voxels or more, and
    // WrongImageFormat when its data type cannot be decoded.
    // With a `watcher`, which must outlive the image, every byte read of its files is shown
    // to it as it is read (fsl_open).
    OpenImage(const std::string& path, const ImageOptions& options, ImageReport& report,
              FileWatcher* watcher = nullptr);

    const std::string& path() const { return path_; }

    // What its header says.
    const ImageHeader& header() const;

    Extents extents() const { return extents_; }

    ImageDataType data_type() const { return type_; }

    // The first volume. Throws RunError when its data are shorter than one volume or damaged,
    // or need more memory than can be had.
    VoxelGrid read_all();

    // The values that read_all would give at the storage indices `voxels` (ascending), read
    // piece by piece so that the volume is never held whole. Fails as read_all fails.
    std::vector<float> read_voxels_at(const std::vector<std::uint32_t>& voxels);

    // The voxels that read_all would give as > 0, read piece by piece so that the volume is
    // never held whole. Fails as read_all fails.
    SparseVolume read_positive_voxels();

    // The storage indices (ascending) of the voxels that read_all would give as > 0, without
    // their values: what a mask is read for. Fails as read_all fails.
    std::vector<std::uint32_t> read_positive_voxel_indices();

    // The first volume's bytes as its data file stores them, in this machine's byte order and
    // not decoded, into `buffer` of `n_bytes`, x·y·z voxels of the header's nbyper bytes: the
    // reading alone that read_all begins with. Fails as read_all fails.
    void read_stored_volume(void* buffer, std::size_t n_bytes);

    // After a read, reads what is left of the data file for the watcher, which then has seen
    // all of the image's files (fsl_read_rest_for_watcher).
    void read_rest_for_watcher();

  private:
    std::string path_;
    FslHandle image_;
    Extents extents_;
    ImageDataType type_;
};
