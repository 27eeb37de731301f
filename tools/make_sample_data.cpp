// Writes a small synthetic dataset (look-up table, skeleton, atlas, subject FA images) that
// comes out byte for byte the same on every machine, for trying the programs and benchmarking.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "image_writer.h"
#include "sample_anatomy.h"
#include "sample_look_up_table.h"
#include "sample_skeleton.h"
#include "sample_subject.h"
#include "split_mix.h"

namespace {

// One fixed seed starts the generator for anatomy and skeleton and is also passed on for each
// subject, so runs repeat exactly.
constexpr std::uint64_t kSeed = 0x736B656C76616E65ull;

// Printed by --help and after each usage error, so it has to follow the options that parse_options
// accepts.
const char* const kUsage =
    "usage: make_sample_data OUTDIR [--subjects N] [--size NX NY NZ] [--skeleton-voxels K] "
    "[--lut-entries M] [--skeletonised] [--float-atlas] [--outlier-subject K]";

// The defaults quoted here are set in SampleOptions and SampleGrid; a change there needs one here
// too.
const char* const kHelp =
    "Writes a synthetic sample dataset into OUTDIR (made if missing): look_up_table.txt,\n"
    "skeleton.nii.gz, atlas.nii.gz and subjectNN_FA.nii.gz, the same bytes on every\n"
    "machine, for trying the programs and the workflow, and for benchmarks.\n"
    "\n"
    "  --subjects N          N subject FA images (1 to 999; default 3)\n"
    "  --size NX NY NZ       the grid's extents (default 48 56 44)\n"
    "  --skeleton-voxels K   K skeleton voxels (default: one in 20 of the grid)\n"
    "  --lut-entries M       M look-up table lines (default 48, the JHU-style labels)\n"
    "  --skeletonised        subjects hold FA on the skeleton only\n"
    "  --float-atlas         the atlas stored as float32 instead of int16\n"
    "  --outlier-subject K   subject K at six tenths of its FA, for quality control checks\n"
    "  --help                this text\n";

// An outlier subject's FA is this fraction of what it would be, far below the cohort's spread,
// as after a failed registration; it is there for checks of cohort quality control.
constexpr float kOutlierScale = 0.6f;

// The initial values describe a run given nothing but the output folder.
struct SampleOptions {
    std::string out_dir;
    int subjects = 3;
    SampleGrid grid;
    long long skeleton_voxels = -1;  // -1: about 5% of the grid
    int lut_entries = 48;
    bool skeletonised = false;  // subjects hold FA on the skeleton only
    bool float_atlas = false;   // the atlas stored as float32 instead of int16
    int outlier_subject = 0;    // 0: none
};

// Thrown for a bad command line; main prints the message with the usage text and exits with 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads args[at] as a whole number within low..high, both included. `at` must be at least 1,
// because the message for a missing value names the argument before it.
long long parse_count(const std::vector<std::string>& args, std::size_t at, long long low,
                      long long high) {
    if (at >= args.size()) throw UsageError(args[at - 1] + " needs a number");
    const std::string& text = args[at];
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" leaves end short of the
    // text's end and is refused. Empty text, a leading plus or space, and numbers too large for
    // long long fail as well.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError("'" + text + "' is not a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high));
    return value;
}

// Options and the folder may come in any order, and a repeated option overwrites its earlier
// value.
SampleOptions parse_options(const std::vector<std::string>& args) {
    SampleOptions options;
    bool have_dir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--subjects") {
            // The increment moves i onto the option's value, and the loop's own step then passes
            // it.
            options.subjects = static_cast<int>(parse_count(args, ++i, 1, 999));
        } else if (arg == "--size") {
            // Three separate statements consume the extents in the order NX, NY, NZ.
            options.grid.nx = static_cast<int>(parse_count(args, ++i, 1, 1024));
            options.grid.ny = static_cast<int>(parse_count(args, ++i, 1, 1024));
            options.grid.nz = static_cast<int>(parse_count(args, ++i, 1, 1024));
        } else if (arg == "--skeleton-voxels") {
            options.skeleton_voxels = parse_count(args, ++i, 1, 1LL << 40);
        } else if (arg == "--lut-entries") {
            options.lut_entries = static_cast<int>(parse_count(args, ++i, 1, 1000000));
        } else if (arg == "--skeletonised") {
            options.skeletonised = true;
        } else if (arg == "--float-atlas") {
            options.float_atlas = true;
        } else if (arg == "--outlier-subject") {
            options.outlier_subject = static_cast<int>(parse_count(args, ++i, 1, 999));
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test lets a lone "-" through as a folder name.
            throw UsageError("unknown option '" + arg + "'");
        } else if (have_dir) {
            throw UsageError("more than one output folder given");
        } else {
            options.out_dir = arg;
            have_dir = true;
        }
    }
    if (!have_dir) throw UsageError("no output folder given");
    // Checked after the loop because --subjects may follow --outlier-subject. With the default of
    // 0 the test cannot fail.
    if (options.outlier_subject > options.subjects)
        throw UsageError("outlier subject " + std::to_string(options.outlier_subject) +
                         " is not among the " + std::to_string(options.subjects) + " subjects");
    return options;
}

std::string subject_name(int subject) {
    char name[32];
    // Pads to two digits at least: 3 gives subject03_FA and 120 gives subject120_FA.
    std::snprintf(name, sizeof name, "subject%02d_FA", subject);
    return name;
}

void write_text(const std::string& path, const std::string& text) {
    // Binary mode keeps newlines from being translated, which would make the bytes differ between
    // platforms.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then is still seen by the test below.
    out.close();
    if (!out) throw ImageWriteError(path, std::strerror(errno));
}

// Makes the folder, draws the anatomy and skeleton, then writes the table and the images. The
// result is the exit status: the first failure handled here is reported on standard error and
// returns 1, leaving files already written in place.
int run(const SampleOptions& options) {
    const std::string dir = options.out_dir;
    std::error_code error;
    // The overload with an error code does not throw, and a folder that already exists is no
    // error.
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "cannot create folder '%s': %s\n", dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    const SampleGrid& grid = options.grid;
    const std::size_t volume = static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz;
    // A negative count means the option was not given. The default grid has 48 * 56 * 44 = 118272
    // voxels, which gives 5913 for the skeleton.
    const std::size_t skeleton_voxels = options.skeleton_voxels < 0
                                            ? volume / 20
                                            : static_cast<std::size_t>(options.skeleton_voxels);

    // Anatomy and skeleton draw from this one generator in turn, so swapping the calls or adding a
    // draw between them changes the data.
    SplitMix64 rng{kSeed};
    SampleAnatomy anatomy;
    std::vector<float> skeleton;
    try {
        anatomy = make_anatomy(grid, rng);
        skeleton = make_skeleton(anatomy, skeleton_voxels, rng);
    } catch (const std::invalid_argument& e) {
        // A grid too small for the tracts ends up here, before any file is written.
        std::fprintf(stderr, "make_sample_data: %s\n%s\n", e.what(), kUsage);
        return 1;
    }

    const std::string lut_path = dir + "/look_up_table.txt";
    try {
        write_text(lut_path, look_up_table_text(options.lut_entries));
    } catch (const ImageWriteError& e) {
        std::fprintf(stderr, "cannot write look-up table '%s': %s\n", e.path.c_str(),
                     e.reason.c_str());
        return 1;
    }

    // Names the image being written. It lives outside the try block so that the handler can report
    // it, and has to be set before each write.
    std::string current;
    try {
        // Tract values are small whole numbers, so they survive the trip through double and into
        // either datatype unchanged.
        const ImageLayout atlas = values_image(
            grid.nx, grid.ny, grid.nz, options.float_atlas ? DT_FLOAT32 : DT_INT16,
            std::vector<double>(anatomy.atlas.begin(), anatomy.atlas.end()), ImageForm::nii_gz);
        current = image_path(dir + "/atlas", atlas.form);
        write_image(dir + "/atlas", atlas);

        current = image_path(dir + "/skeleton", ImageForm::nii_gz);
        write_image(dir + "/skeleton",
                    float32_image(grid.nx, grid.ny, grid.nz, skeleton, ImageForm::nii_gz));

        // Numbering starts at 1, so an outlier_subject of 0 matches nobody.
        for (int subject = 1; subject <= options.subjects; ++subject) {
            const std::string base = dir + "/" + subject_name(subject);
            current = image_path(base, ImageForm::nii_gz);
            // Each subject gets the seed and its own number instead of the shared generator, so
            // asking for more subjects does not change the inputs of the earlier ones.
            std::vector<float> fa =
                make_subject_fa(anatomy, skeleton, subject, kSeed, options.skeletonised);
            if (subject == options.outlier_subject) {
                // An FA of 0.5 becomes 0.3, while zeros stay zero.
                for (float& value : fa) value *= kOutlierScale;
            }
            write_image(base, float32_image(grid.nx, grid.ny, grid.nz, fa, ImageForm::nii_gz));
        }
    } catch (const ImageWriteError& e) {
        std::fprintf(stderr, "cannot write sample image '%s': %s\n", current.c_str(),
                     e.reason.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Looked for before parsing, so --help works even when the rest of the command line is wrong
    // or the folder is absent.
    for (const std::string& arg : args) {
        if (arg == "--help") {
            std::printf("%s\n\n%s", kUsage, kHelp);
            return 0;
        }
    }
    try {
        return run(parse_options(args));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "make_sample_data: %s\n%s\n", e.what(), kUsage);
        return 1;
    }
}
