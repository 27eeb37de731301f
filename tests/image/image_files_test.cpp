// The files of an image as nifticlib reads them, whatever name the image is given by.
#include "image/image_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_writer.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct FormCase {
    const char* name;
    ImageForm form;
    const char* header;  // extension of the first file read
    const char* data;    // extension of the data file; empty for a single file
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ImageFilesTest : public ::testing::Test {
  protected:
    const TempFolder temp_{"image-files"};
    const std::string dir_ = temp_.path();
};

class ImageFormTest : public ImageFilesTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ImageFormTest, AreTheSameForTheFullTheBareAndTheDataFileName) {
    const FormCase& c = GetParam();
    const std::string base = dir_ + "/s01_FA";
    const std::string given =
        write_image(base, float32_image(2, 3, 4, std::vector<float>(24, 0.5f), c.form));
    std::vector<std::string> expected{base + c.header};
    if (*c.data != '\0') expected.push_back(base + c.data);
    EXPECT_EQ(given, expected[0]);
    for (const std::string& name : {given, base, expected.back()}) {
        EXPECT_EQ(image_files(name), expected) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ImageFormTest,
    ::testing::Values(FormCase{"Nii", ImageForm::nii, ".nii", ""},
                      FormCase{"NiiGz", ImageForm::nii_gz, ".nii.gz", ""},
                      FormCase{"Pair", ImageForm::pair, ".hdr", ".img"},
                      FormCase{"PairGz", ImageForm::pair_gz, ".hdr.gz", ".img.gz"},
                      FormCase{"Analyze", ImageForm::analyze_pair, ".hdr", ".img"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

// nifticlib opens the single file it found first, even when a plain .nii lies beside it.
TEST_F(ImageFilesTest, ASingleFileIsReadAloneBesideAnother) {
    const ImageLayout layout =
        float32_image(2, 3, 4, std::vector<float>(24, 0.5f), ImageForm::nii_gz);
    const std::string gz = write_image(dir_ + "/s01_FA", layout);
    write_image(dir_ + "/s01_FA",
                float32_image(2, 3, 4, std::vector<float>(24, 0.5f), ImageForm::nii));
    EXPECT_EQ(image_files(gz), std::vector<std::string>{gz});
}

// nifticlib names a pair's data file after its header and reads no other, so a .hdr beside
// an .img.gz reads from an .img that is not there.
TEST_F(ImageFilesTest, APairsDataFileIsNamedAfterItsHeader) {
    const std::string header = write_image(
        dir_ + "/s01_FA", float32_image(2, 3, 4, std::vector<float>(24, 0.5f), ImageForm::pair));
    const std::string data = dir_ + "/s01_FA.img";
    write_bytes(data + ".gz", std::vector<unsigned char>(96, 0), true);
    fs::remove(data);
    EXPECT_EQ(image_files(header), (std::vector<std::string>{header, data}));
}

TEST_F(ImageFilesTest, WithoutAHeaderOnlyTheNameGiven) {
    for (const std::string& name : {dir_ + "/none.nii.gz", dir_ + "/none"}) {
        EXPECT_EQ(image_files(name), std::vector<std::string>{name});
    }
}

TEST_F(ImageFilesTest, AHeaderThatIsNoHeaderIsReadAlone) {
    const std::string junk = dir_ + "/junk.hdr";
    write_file(junk, "this is no image\n");
    write_file(dir_ + "/junk.img", std::string(96, '\0'));
    EXPECT_EQ(image_files(junk), std::vector<std::string>{junk});
}

// Read without a writer, a FIFO would hold the test for ever.
TEST_F(ImageFilesTest, AFifoHeaderIsNotOpened) {
    const std::string fifo = dir_ + "/fifo.hdr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(image_files(fifo), std::vector<std::string>{fifo});
}

}  // namespace
