/*
 * Loads an image through nifticlib and hands its buffer to decode_voxels, which writes the first
 * volume into a grid as float values.
 */
#include "zlib_volume.h"

#include <nifti1_io.h>

#include <memory>

#include "common/run_error.h"
#include "image/voxel_decoding.h"

namespace {

struct NiftiImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

}  // namespace

VoxelGrid read_through_zlib(const std::string& path) {
    // The 1 asks nifticlib to load the voxels along with the header. The deleter releases both on
    // every way out, the throws below included.
    const std::unique_ptr<nifti_image, NiftiImageFree> image(nifti_image_read(path.c_str(), 1));
    if (!image || image->data == nullptr) {
        throw RunError("cannot read image '" + path + "' through nifticlib");
    }
    const ImageDataType type{image->datatype, static_cast<unsigned>(image->nbyper) * 8u,
                             image->scl_slope, image->scl_inter};
    if (!is_decodable_type(type.code)) {
        throw RunError("cannot read image '" + path + "': Wrong image format.");
    }
    VoxelGrid grid;
    // The grid is sized from nx, ny and nz alone, so decoding stops after the first volume
    // although the buffer holds all of them.
    grid.extents = Extents{image->nx, image->ny, image->nz};
    grid.values.resize(grid.extents.voxel_count());
    decode_voxels(static_cast<const unsigned char*>(image->data), grid.values.size(), type,
                  grid.values.data());
    return grid;
}
