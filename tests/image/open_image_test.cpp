// The library's entry: an image is opened (its name resolved, its header checked), tells its
// extents, data type and header, and only then is read, in one of three ways. How it is opened
// comes from ImageOptions, never from the environment, and the library prints nothing: its
// warnings go to the report it is given, and its failures are errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/image_errors.h"
#include "image/image_options.h"
#include "image/volume_loader.h"
#include "image_lines.h"
#include "image_writer.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The options for tests that are not about options. An output type has to be given even for
// reading, since opening is refused without one; false means that several files for one name bring
// a warning, not a refusal.
const ImageOptions nifti{std::string("NIFTI"), false};

// The three extents differ, so a mix-up of axes shows in the extents as well as in the values.
constexpr int nx = 4, ny = 3, nz = 2;

// 24 voxels of both signs and zeros, each value its own, so that a voxel from the wrong place
// shows: voxel i holds (i % 5 - 2) * (i + 1), stored as int16 scaled by 0.5 and shifted by 1,
// so that the values read are (i % 5 - 2) * (i + 1) * 0.5 + 1.
std::vector<double> stored_values() {
    // Voxel 0 holds -2 * 1 = -2, voxel 2 holds 0, voxel 4 holds 2 * 5 = 10 and voxel 23 holds 1 *
    // 24 = 24.
    std::vector<double> values;
    for (int i = 0; i < nx * ny * nz; ++i) values.push_back((i % 5 - 2) * (i + 1));
    return values;
}

std::vector<float> read_values() {
    std::vector<float> values;
    for (int i = 0; i < nx * ny * nz; ++i) {
        // The results are small multiples of 0.5, which a float holds exactly, so the tests can
        // compare with == and need no tolerance. Scaling moves the border between positive and
        // not: stored -2 in voxel 0 reads as 0, and stored 0 in voxel 2 reads as 1.
        values.push_back(static_cast<float>((i % 5 - 2) * (i + 1)) * 0.5f + 1.0f);
    }
    return values;
}

// The stored numbers stay unscaled; slope and shift are only header fields here, so the values of
// read_values() come out only if the reader applies both.
ImageLayout scaled_layout(ImageForm form) {
    ImageLayout layout = values_image(nx, ny, nz, DT_INT16, stored_values(), form);
    layout.scl_slope = 0.5f;
    layout.scl_inter = 1.0f;
    return layout;
}

// Positive means above 0 after scaling, not as stored.
enum class Read { all, positive, at_voxels };

// The six rows pair forms with reads so that each way of reading meets two forms, at least one of
// them compressed.
struct OpenCase {
    const char* name;
    ImageForm form;
    Read read;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenThenRead : public ::testing::TestWithParam<OpenCase> {
  protected:
    const TempFolder temp_{"open-image"};
    // Taken from temp_, so it must be declared after it: members are initialised in the order of
    // declaration.
    const std::string dir_ = temp_.path();
};

TEST_P(OpenThenRead, TellsItsHeaderThenReadsItsVoxels) {
    const OpenCase& c = GetParam();
    const std::string path = write_image(dir_ + "/image", scaled_layout(c.form));
    // Declared before the image it is handed to, so that it outlives it.
    ImageLines warnings;
    ::testing::internal::CaptureStderr();
    OpenImage image(path, nifti, warnings);

    // For a pair this is the .hdr, because write_image returns the file that is read first.
    EXPECT_EQ(image.path(), path);
    EXPECT_EQ(image.extents(), (Extents{nx, ny, nz}));
    EXPECT_EQ(extents_text(image.extents()), "4 x 3 x 2");
    EXPECT_EQ(image.data_type().code, DT_INT16);
    EXPECT_EQ(image.data_type().bits, 16u);
    EXPECT_EQ(image.data_type().scl_slope, 0.5f);
    EXPECT_EQ(image.data_type().scl_inter, 1.0f);
    const ImageHeader& header = image.header();
    EXPECT_EQ(header.header_path, path);
    EXPECT_EQ(header.data_path, data_path(dir_ + "/image", c.form));
    // A file of three dimensions has no volume count of its own and is told as one volume.
    EXPECT_EQ(header.nt, 1);
    EXPECT_EQ(header.nvox, static_cast<std::size_t>(nx * ny * nz));

    // Worked out from the formula, not from the file, so that a mistake in writing or reading
    // cannot hide on both sides.
    const std::vector<float> expected = read_values();
    switch (c.read) {
        case Read::all: {
            const VoxelGrid grid = image.read_all();
            EXPECT_EQ(grid.extents, image.extents());
            EXPECT_EQ(grid.values, expected);
            break;
        }
        case Read::positive: {
            const SparseVolume volume = image.read_positive_voxels();
            EXPECT_EQ(volume.extents, image.extents());
            std::vector<float> positive;
            for (std::size_t voxel = 0; voxel < expected.size(); ++voxel) {
                // Voxels 0 and 1 read as exactly 0 and must be absent; voxel 2, stored as 0, reads
                // as 1 and must be present. A test on the stored numbers would get voxel 2 wrong.
                EXPECT_EQ(is_present(volume, voxel), expected[voxel] > 0.0f) << voxel;
                if (expected[voxel] > 0.0f) positive.push_back(expected[voxel]);
            }
            // The values kept are packed in voxel order without gaps: the list begins 1, 3, 6,
            // from voxels 2, 3 and 4.
            EXPECT_EQ(volume.values, positive);
            break;
        }
        case Read::at_voxels: {
            // The first and last voxels, two neighbours and a jump. The values are 0, -5, -2.5, 1
            // and 13, so zeros and negative values must come back too, in the order asked for.
            const std::vector<float> picked = image.read_voxels_at({0, 5, 6, 17, 23});
            EXPECT_EQ(picked, (std::vector<float>{expected[0], expected[5], expected[6],
                                                  expected[17], expected[23]}));
            break;
        }
    }
    // The capture began before the image was opened and ends here, so it covers opening and
    // reading alike.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(warnings.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    FormsAndReads, OpenThenRead,
    ::testing::Values(OpenCase{"NiiAll", ImageForm::nii, Read::all},
                      OpenCase{"NiiGzPositive", ImageForm::nii_gz, Read::positive},
                      OpenCase{"PairAtVoxels", ImageForm::pair, Read::at_voxels},
                      OpenCase{"PairGzAll", ImageForm::pair_gz, Read::all},
                      OpenCase{"PairGzPositive", ImageForm::pair_gz, Read::positive},
                      OpenCase{"NiiGzAtVoxels", ImageForm::nii_gz, Read::at_voxels}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// An image whose data are not there opens all the same: a caller can refuse it by its extents,
// and only a read finds the data missing.
TEST(OpenImage, IsRefusedByItsExtentsBeforeItsDataAreRead) {
    const TempFolder temp("open-image");
    const std::string path =
        write_image(temp.path() + "/huge",
                    float32_image(2, 2, 2, std::vector<float>(8, 1.0f), ImageForm::pair));
    const std::string data = temp.path() + "/huge.img";
    // Emptied, not removed: a pair whose data file is gone is already refused on opening, as
    // PairWithoutData shows.
    fs::resize_file(data, 0);
    ImageLines warnings;
    OpenImage image(path, nifti, warnings);
    EXPECT_EQ(image.extents(), (Extents{2, 2, 2}));
    try {
        // Must throw; the FAIL below catches a read that returns as if the voxels were there.
        image.read_all();
        FAIL() << "data that are not there were read";
    } catch (const RunError& error) {
        // 32 bytes are 2 x 2 x 2 voxels of 4-byte floats. The message names the .img, not the
        // header the image was opened by.
        EXPECT_EQ(std::string(error.what()),
                  "cannot read image data '" + data +
                      "': the file ends before the first volume is complete (0 of 32 bytes)");
    }
}

// The expectations are functions because the folder's path is known only while the test runs. The
// name that make returns is passed to the other two.
struct MissingCase {
    const char* name;
    // Writes what there is in `dir`; returns the image's name.
    std::function<std::string(const std::string& dir)> make;
    // The missing file, from the name.
    std::function<std::string(const std::string& name)> missing;
    std::function<std::vector<std::string>(const std::string& name)> reader_lines;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class MissingImage : public ::testing::TestWithParam<MissingCase> {};

// Two nifticlib functions complain in turn, the inner one that looked for the header first and
// then the one that called it.
std::vector<std::string> header_not_found(const std::string& name) {
    return {"** ERROR (nifti_image_read): failed to find header file for '" + name + "'",
            "** ERROR: nifti_image_open(" + name + "): bad header info"};
}

TEST_P(MissingImage, IsATypedErrorWithAPlainTextAndNothingPrinted) {
    const MissingCase& c = GetParam();
    const TempFolder temp("missing-image");
    const std::string name = c.make(temp.path());
    const std::string missing = c.missing(name);
    ImageLines warnings;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Holds a copy of the error past the catch block, so that both captures can be ended before
    // anything is checked. An assertion that left the test earlier would leave a capture running,
    // and GoogleTest allows only one per stream.
    std::optional<ImageNotFound> failure;
    try {
        OpenImage image(name, nifti, warnings);
    } catch (const ImageNotFound& error) {
        failure = error;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(warnings.str(), "") << "what nifticlib said goes with the error";
    // Fatal, because the lines below read the error through the optional.
    ASSERT_TRUE(failure.has_value()) << "the image was opened";
    EXPECT_EQ(failure->name, name);
    EXPECT_EQ(failure->missing_file, missing);
    // The wording tells which file is absent: "image" when it is the name given, "image data" when
    // the header was found but its data file was not.
    EXPECT_EQ(std::string(failure->what()), std::string("cannot open ") +
                                                (missing == name ? "image '" : "image data '") +
                                                missing + "': No such file or directory");
    EXPECT_EQ(failure->reader_lines, c.reader_lines(name));
}

const std::string mixed_case_note = "** mixed case extension '.Nii' is not valid";

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingImage,
    ::testing::Values(
        MissingCase{"FullName", [](const std::string& dir) { return dir + "/none.nii.gz"; },
                    [](const std::string& name) { return name; }, header_not_found},
        MissingCase{"BareName", [](const std::string& dir) { return dir + "/none"; },
                    [](const std::string& name) { return name; }, header_not_found},
        // nifticlib's name functions say three times on each search what is wrong with the
        // name, and it searches twice.
        MissingCase{"MixedCaseExtension", [](const std::string& dir) { return dir + "/none.Nii"; },
                    [](const std::string& name) { return name; },
                    [](const std::string& name) {
                        std::vector<std::string> lines(6, mixed_case_note);
                        // The notes come first, since nifticlib prints them while it is still
                        // searching.
                        for (const std::string& line : header_not_found(name))
                            lines.push_back(line);
                        return lines;
                    }},
        MissingCase{
            "PairWithoutData",
            [](const std::string& dir) {
                const std::string header = write_image(
                    dir + "/pair",
                    float32_image(2, 2, 2, std::vector<float>(8, 1.0f), ImageForm::pair));
                // The header stays intact, so the search succeeds and the only complaint is the
                // one about the data file, which nifticlib words with the header's name.
                fs::remove(dir + "/pair.img");
                return header;
            },
            [](const std::string& name) { return name.substr(0, name.size() - 4) + ".img"; },
            [](const std::string& name) {
                return std::vector<std::string>{"** ERROR: nifti_image_open(" + name +
                                                "): Can't open data file"};
            }}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// The FSL variables' values as the programs hand them over.
TEST(ImageOptions, AreTheValuesOfTheVariables) {
    // Null stands for a variable that is not set, as getenv returns it.
    const ImageOptions unset = image_options_from(nullptr, nullptr);
    EXPECT_FALSE(unset.output_type.has_value());
    EXPECT_FALSE(unset.quit_on_several_files);
    const ImageOptions set = image_options_from("NIFTI_PAIR", "");
    EXPECT_EQ(set.output_type, std::optional<std::string>("NIFTI_PAIR"));
    EXPECT_TRUE(set.quit_on_several_files) << "set, even to nothing, it is set";
}

// Sets an environment variable for the life of this, or removes it (nullptr), and then puts
// back what was there.
class EnvironmentVariable {
  public:
    // The old value is copied before the variable is changed, because the pointer from getenv need
    // not stay valid after setenv.
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    // Objects for the same variable undo themselves in reverse order, so an inner one puts back
    // the outer one's value and the outer one the original.
    ~EnvironmentVariable() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    // Empty when the variable was not set, which differs from set to nothing: the first is removed
    // again, the second set to "".
    std::optional<std::string> old_;
};

class ImageOptionsTest : public ::testing::Test {
  protected:
    // The message of opening `name` with `options`, or "opened".
    std::string open_message(const std::string& name, const ImageOptions& options) {
        // Turns a refusal into text, so that a test can compare success and failure in one line.
        // Warnings are collected and dropped here.
        try {
            ImageLines warnings;
            OpenImage image(name, options, warnings);
            return "opened";
        } catch (const RunError& error) {
            return error.what();
        }
    }

    const TempFolder temp_{"image-options"};
    const std::string dir_ = temp_.path();
    // Written while the fixture is built, so each test starts with one plain .nii whose voxels are
    // all 1.
    const std::string image_ = write_image(
        dir_ + "/image", float32_image(2, 2, 2, std::vector<float>(8, 1.0f), ImageForm::nii));
};

TEST_F(ImageOptionsTest, TheOutputTypeIsTheOptionsWhateverTheEnvironmentSays) {
    const EnvironmentVariable wrong("FSLOUTPUTTYPE", "nonsense");
    for (const char* type : {"NIFTI", "NIFTI_GZ", "NIFTI_PAIR", "NIFTI_PAIR_GZ"}) {
        EXPECT_EQ(open_message(image_, ImageOptions{std::string(type), false}), "opened") << type;
    }
    // Now the other way round: the environment holds an accepted value, and the options must still
    // be refused.
    const EnvironmentVariable right("FSLOUTPUTTYPE", "NIFTI");
    const std::string refused = "cannot open image '" + image_ +
                                "': FSLOUTPUTTYPE must be NIFTI, NIFTI_GZ, NIFTI_PAIR or "
                                "NIFTI_PAIR_GZ ";
    EXPECT_EQ(open_message(image_, ImageOptions{}), refused + "(it is unset)");
    EXPECT_EQ(open_message(image_, ImageOptions{std::string("nifti"), false}),
              refused + "(it is 'nifti')");
    // An empty type is refused like an unknown one but is told apart from an unset one in the
    // message.
    EXPECT_EQ(open_message(image_, ImageOptions{std::string(""), false}), refused + "(it is '')");
}

TEST_F(ImageOptionsTest, SeveralFilesForABareNameWarnOnTheStreamOrRefuseAsTheOptionsSay) {
    // The voxels are 2 here and 1 in the .nii, so the values read show which of the two files was
    // opened.
    write_image(dir_ + "/image",
                float32_image(2, 2, 2, std::vector<float>(8, 2.0f), ImageForm::nii_gz));
    const std::string bare = dir_ + "/image";
    const std::string names = bare + ".nii, " + bare + ".nii.gz";
    {
        // The environment asks to quit and the options do not, so only a warning may follow. The
        // block ends this setting before the opposite one is made below.
        const EnvironmentVariable quit("FSLMULTIFILEQUIT", "1");
        ImageLines warnings;
        ::testing::internal::CaptureStderr();
        OpenImage image(bare, nifti, warnings);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(warnings.str(), "warning: several image files share the base name of '" + bare +
                                      "' (" + names + "); reading '" + bare + ".nii'\n");
        EXPECT_EQ(image.read_all().values, std::vector<float>(8, 1.0f));
    }
    // The reverse: the variable is unset, and the refusal comes from the options alone.
    const EnvironmentVariable no_quit("FSLMULTIFILEQUIT", nullptr);
    EXPECT_EQ(open_message(bare, ImageOptions{std::string("NIFTI"), true}),
              "cannot open image '" + bare + "': several image files share its base name (" +
                  names + ") and FSLMULTIFILEQUIT is set");
}

// nifticlib says what is wrong with a name even when it goes on to find an image by it.
TEST_F(ImageOptionsTest, NifticlibsNotesOnANameGoToTheStream) {
    // The mixed-case .Nii does not count as an extension, so it stays part of the base name and
    // the search adds .nii to it.
    fs::rename(image_, dir_ + "/image.Nii.nii");
    ImageLines warnings;
    OpenImage image(dir_ + "/image.Nii", nifti, warnings);
    // Three notes are one search's worth; the failed opening in MissingImage brings six.
    EXPECT_EQ(warnings.str(),
              mixed_case_note + "\n" + mixed_case_note + "\n" + mixed_case_note + "\n");
    EXPECT_EQ(image.header().header_path, dir_ + "/image.Nii.nii");
}

}  // namespace
