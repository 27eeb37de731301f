/*
 * Works out image sizes from a layout's dimensions and nifticlib's datatype table, rejecting input
 * that has no valid size.
 */
#include "voxel_count.h"

#include <nifti1_io.h>

#include <stdexcept>
#include <string>

std::size_t voxel_count(const ImageLayout& layout) {
    if (layout.nx < 1 || layout.ny < 1 || layout.nz < 1 || layout.nt < 1)
        throw std::invalid_argument("image dimensions must be at least 1");
    // Each factor is widened before multiplying, so the product is formed in std::size_t.
    return static_cast<std::size_t>(layout.nx) * static_cast<std::size_t>(layout.ny) *
           static_cast<std::size_t>(layout.nz) * static_cast<std::size_t>(layout.nt);
}

int bytes_per_voxel(int datatype) {
    int nbyper = 0;
    int swapsize = 0;
    nifti_datatype_sizes(datatype, &nbyper, &swapsize);
    if (nbyper <= 0) throw std::invalid_argument("unknown datatype " + std::to_string(datatype));
    return nbyper;
}
