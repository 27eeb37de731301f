#include "usage.h"

#include <cstdlib>
#include <iostream>

void usage() {
    // The blank before the line end is a quirk kept on purpose: the line is matched byte for byte.
    std::cerr << "program_exe inSubjectROIfile.csv outSubjectROIfile.csv " << std::endl;
    std::exit(1);
}
