#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "common/memory_reuse.h"
#include "common/run_error.h"
#include "common/standard_output.h"
#include "console_report.h"
#include "image/image_errors.h"
#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"
#include "roi/subject_table_writer.h"
#include "subject_stages.h"
#include "usage.h"

namespace {

int run(const std::string& lut_path, const std::string& skeleton_path,
        const std::string& atlas_path, const std::string& output_name,
        const std::string& subject_path, const ImageOptions& image_options) {
    roi::refuse_table_over_input(output_name + ".csv", lut_path, skeleton_path, atlas_path,
                                 subject_path);
    SkelvaneConsole console(std::cout, std::cerr);
    const LabelTable table = read_look_up_table(lut_path, console);
    // The skeleton and the atlas matter to the averages only through the skeleton's voxels and
    // the atlas's regions at them; neither is ever held as a whole grid.
    const SkeletonVoxels skeleton = load_skeleton(skeleton_path, image_options, console);
    const AtlasRegions regions =
        load_atlas(skeleton, skeleton_path, atlas_path, table, image_options, console);
    const SubjectRoiStats stats = average_subject_image(subject_path, skeleton_path, skeleton,
                                                        regions, image_options, console);
    write_subject_table(output_name, stats, table, console);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    watch_standard_output(std::cout);
    // A file size limit then fails the table's write with EFBIG, said in one line like any
    // write fault, instead of killing the program while it writes.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc != 6) usage(std::cerr);
    const ImageOptions image_options =
        image_options_from(std::getenv("FSLOUTPUTTYPE"), std::getenv("FSLMULTIFILEQUIT"));
    try {
        return status_after_standard_output(
            run(argv[1], argv[2], argv[3], argv[4], argv[5], image_options), std::cout, std::cerr);
    } catch (const ImageNotOpened& failure) {
        // What nifticlib and the FSL image layer said of an image they could not open, which
        // users of this program know.
        for (const std::string& line : failure.reader_lines) std::cerr << line << '\n';
        std::cerr << "Error:: FslGetDim: Null pointer passed for FSLIO" << std::endl;
        return 1;
    } catch (const RunError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "not enough memory to run skelvane_exe" << std::endl;
        return 1;
    }
}
