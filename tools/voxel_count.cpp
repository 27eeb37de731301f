#include "voxel_count.h"

#include <nifti1_io.h>

#include <stdexcept>
#include <string>

std::size_t voxel_count(const ImageSpec& spec) {
    if (spec.nx < 1 || spec.ny < 1 || spec.nz < 1 || spec.nt < 1)
        throw std::invalid_argument("image dimensions must be at least 1");
    return static_cast<std::size_t>(spec.nx) * static_cast<std::size_t>(spec.ny) *
           static_cast<std::size_t>(spec.nz) * static_cast<std::size_t>(spec.nt);
}

int bytes_per_voxel(int datatype) {
    int nbyper = 0;
    int swapsize = 0;
    nifti_datatype_sizes(datatype, &nbyper, &swapsize);
    if (nbyper <= 0) throw std::invalid_argument("unknown datatype " + std::to_string(datatype));
    return nbyper;
}
