#include "usage.h"

#include <cstdlib>
#include <ostream>

void usage(std::ostream& out) {
    // The first line names the program by an older name and ends in a blank; scripts that
    // match the usage text rely on it as it stands.
    out << "ploxite_exe LabelsFile MASK.nii ROIAtlas.nii OutputCSV InputImage " << std::endl;
    out << "This code will print out the average FA value along a skeleton and ROI values "
           "on that skeleton according to an ROI atlas, for example the JHU-ROI atlas "
           "(provided with this code)."
        << std::endl;
    out << "The look up table for the atlas should be tab-delimited --  the first column "
           "should refer to the voxel value within the image and the second column should "
           "refer to the desired label of the region."
        << std::endl;
    out << "./skelvane_exe look_up_table.txt skeleton.nii.gz "
           "JHU-WhiteMatter-labels-1mm.nii.gz OutputfileName Subject_FAskeleton.nii.gz"
        << std::endl;
    out << "example -- ./skelvane_exe KESTRO_look_up_table.txt mean_FA_skeleton.nii.gz "
           "JHU-WhiteMatter-labels-1mm.nii.gz Subject*_ROIout Subject*_FA.nii.gz"
        << std::endl;
    std::exit(1);
}
