/*
 * Joins the three extents in decimal, x first: "91 x 109 x 90".
 */
#include "image/extents.h"

std::string extents_text(const Extents& extents) {
    return std::to_string(extents.nx) + " x " + std::to_string(extents.ny) + " x " +
           std::to_string(extents.nz);
}
