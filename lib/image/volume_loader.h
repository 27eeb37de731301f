#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "image/fsl_io.h"
#include "run_error.h"
#include "image/sparse_volume.h"
#include "image/voxel_grid.h"

// An image whose data type the loader cannot decode. Its text is the one skelvane_exe has
// always printed, which names no image.
struct WrongImageFormat : RunError {
    explicit WrongImageFormat(const std::string& path);
    std::string path;
};

// The one line of a failure, naming the image where the failure's own text does not:
// "cannot read image 'x.nii': Wrong image format.".
std::string failure_naming_the_image(const std::exception& failure);

// An image opened for reading: its name resolved, its files opened, its header checked and
// its extents and data type known, and no voxel data read yet. So a caller can refuse an image
// by its extents before it costs the reading of its data. One of the reads takes its voxels.
class OpenImage {
  public:
    // Opens the image at `path` (any form nifticlib reads). Throws RunError, after nifticlib's
    // own diagnostics where it has any, when the image cannot be opened or has extents below 1
    // or of 2^31 voxels or more, and WrongImageFormat when its data type cannot be decoded.
    explicit OpenImage(const std::string& path);

    const std::string& path() const { return path_; }

    // Its extents, as a grid without values.
    VoxelGrid extents() const;

    FslDataType data_type() const { return type_; }

    // The first volume. Throws RunError when its data are shorter than one volume or damaged,
    // or need more memory than can be had.
    VoxelGrid read_all();

    // The values that read_all would give at the storage indices `voxels` (ascending), read
    // piece by piece so that the volume is never held whole. Fails as read_all fails.
    std::vector<float> read_voxels_at(const std::vector<std::uint32_t>& voxels);

    // The voxels that read_all would give as > 0, read piece by piece so that the volume is
    // never held whole. Fails as read_all fails.
    SparseVolume read_positive_voxels();

  private:
    std::size_t voxel_count() const;

    std::string path_;
    FslHandle image_;
    FslDims dims_;
    FslDataType type_;
};

// Loads the first volume of the image at `path` into a grid: OpenImage, then read_all.
VoxelGrid read_reshape3D(const std::string& path);

// OpenImage, then read_positive_voxels.
SparseVolume read_positive_voxels(const std::string& path);
