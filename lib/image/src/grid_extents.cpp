/*
 * Lets a file pass only when its extents equal the reference's; otherwise throws a RunError naming
 * both files and both extents, so a normal return means they match.
 */
#include "image/grid_extents.h"

#include "common/run_error.h"

void check_same_extents(const std::string& what, const std::string& path, const Extents& extents,
                        const std::string& reference_what, const std::string& reference_path,
                        const Extents& reference) {
    if (extents == reference) return;
    throw RunError("cannot use " + what + " '" + path + "': its extents " + extents_text(extents) +
                   " differ from those of " + reference_what + " '" + reference_path + "' (" +
                   extents_text(reference) + ")");
}
