#pragma once

#include <cstddef>
#include <string>

// The extents of an image's first volume: x, y and z, each at least 1 once an image is open.
struct Extents {
    int nx = 0, ny = 0, nz = 0;

    std::size_t voxel_count() const {
        return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) *
               static_cast<std::size_t>(nz);
    }
};

inline bool operator==(const Extents& a, const Extents& b) {
    return a.nx == b.nx && a.ny == b.ny && a.nz == b.nz;
}

inline bool operator!=(const Extents& a, const Extents& b) { return !(a == b); }

// "20 x 24 x 18", as messages give extents.
std::string extents_text(const Extents& extents);
