#pragma once

#include <array>
#include <cstddef>
#include <string>

// What an open image's header says, as nifticlib's header record has it (nifti_image_read of the
// name without its data), for the fields that this system uses or may use; plain values, so that
// no user of the library needs nifticlib.
struct ImageHeader {
    std::string header_path;  // the file the header was read from
    std::string data_path;    // the file of the voxel data; the header file for a single file
    int nifti_type = 0;       // 0 ANALYZE 7.5, 1 NIfTI-1 single file, 2 NIfTI-1 pair
    int nx = 0, ny = 0, nz = 0, nt = 0;
    std::size_t nvox = 0;  // the voxels of every volume
    int datatype = 0;      // NIfTI-1 data type code
    int nbyper = 0;        // bytes per voxel
    int swapsize = 0;      // bytes swapped as one when the byte order is foreign; 0 or 1: none
    int byteorder = 0;     // the file's byte order: 1 least significant byte first, 2 most
    float scl_slope = 0;   // intensity scaling as recorded (nifticlib makes non-finite values 0)
    float scl_inter = 0;
    int data_offset = 0;  // the byte in the data file where the voxel data start

    // Where the voxels lie in space, as recorded; nothing reads it yet.
    float dx = 0, dy = 0, dz = 0;  // voxel spacing
    int qform_code = 0, sform_code = 0;
    std::array<std::array<float, 4>, 4> qto_xyz{}, sto_xyz{};  // voxel indices to coordinates
};

// How the voxels of an image are stored.
struct ImageDataType {
    int code = 0;         // NIfTI-1 data type code
    unsigned bits = 0;    // bits per voxel
    float scl_slope = 0;  // intensity scaling as recorded
    float scl_inter = 0;
};

inline ImageDataType data_type_of(const ImageHeader& header) {
    return ImageDataType{header.datatype, static_cast<unsigned>(header.nbyper) * 8u,
                         header.scl_slope, header.scl_inter};
}
