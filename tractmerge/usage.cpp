#include "usage.h"

#include <cstdlib>
#include <ostream>

void usage(std::ostream& out) {
    // The blank before the line end is a quirk kept on purpose: the line is matched byte for byte.
    out << "program_exe inSubjectROIfile.csv outSubjectROIfile.csv " << std::endl;
    std::exit(1);
}
