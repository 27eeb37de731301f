// The image-name rules are nifticlib's, so that every name means the files it always meant: for
// each name, what nifticlib's own name functions give and print, with the files that its header
// search finds, one after another, as they appear.
#include "image/image_name.h"

#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct CFree {
    void operator()(char* text) const { std::free(text); }
};

// What `call` printed on standard error.
std::string printed_by(const std::function<void()>& call) {
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

std::string as_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// nifticlib's header search, and what it printed.
struct Found {
    std::string header;  // empty when none was found
    std::string printed;
};

Found nifticlib_header(const std::string& name) {
    Found found;
    found.printed = printed_by([&] {
        const std::unique_ptr<char, CFree> header(nifti_findhdrname(name.c_str()));
        if (header) found.header = header.get();
    });
    return found;
}

void make_file(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, "");
}

struct NameCase {
    const char* name;
    bool in_folder;  // under the test's folder; the others name no folder and no file exists
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << "'" << c.name << "'"; }

class ImageNameTest : public ::testing::TestWithParam<NameCase> {
  protected:
    std::string name() const {
        return GetParam().in_folder ? dir_ + "/" + GetParam().name : GetParam().name;
    }
    const TempFolder temp_{"image-name"};
    const std::string dir_ = temp_.path();
};

TEST_P(ImageNameTest, ExtensionBaseAndCompressionAreNifticlibs) {
    const std::string name = this->name();
    const char* extension = nullptr;
    const std::string printed =
        printed_by([&] { extension = nifti_find_file_extension(name.c_str()); });
    EXPECT_EQ(image_extension(name).value_or("(none)"), extension ? extension : "(none)");
    const std::unique_ptr<char, CFree> base(nifti_makebasename(name.c_str()));
    EXPECT_EQ(without_image_extension(name), base.get());
    EXPECT_EQ(is_compressed_name(name), nifti_is_gzfile(name.c_str()) != 0);
    // The one note a single look for the extension prints: a mixed-case one.
    const HeaderSearch search = header_search(name);
    if (search.valid) {
        EXPECT_EQ(printed, search.notes.empty() ? "" : search.notes.front() + "\n");
    }
}

TEST_P(ImageNameTest, TheSearchSaysWhatNifticlibsSearchPrints) {
    const std::string name = this->name();
    const HeaderSearch search = header_search(name);
    const Found found = nifticlib_header(name);
    EXPECT_EQ(as_lines(search.notes), found.printed);
    EXPECT_EQ(found.header, "");
    if (!search.valid) {
        EXPECT_TRUE(search.given.empty());
    }
}

// Names in the test's folder, for which nifticlib searches: files are made there.
class HeaderSearchTest : public ImageNameTest {};

// The names tried are made one by one from the last to the first: nifticlib must find each as
// it appears, the first that exists, so the order is its order.
TEST_P(HeaderSearchTest, HeaderFilesAreFoundInNifticlibsOrder) {
    const std::string name = this->name();
    const HeaderSearch search = header_search(name);
    ASSERT_TRUE(search.valid);
    // The given name's data file, when it is one, turns the order round once it exists.
    for (const bool given_exists : {false, true}) {
        if (given_exists && !search.given_is_data) continue;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (given_exists) make_file(search.given);
        const std::vector<std::string> names = search.header_names(given_exists);
        ASSERT_EQ(names.size(), 4u);
        for (auto header = names.rbegin(); header != names.rend(); ++header) {
            // Found, the name given is taken as given, before any other name is tried.
            if (*header == search.given) continue;
            make_file(*header);
            EXPECT_EQ(nifticlib_header(name).header, *header)
                << (given_exists ? "beside the data file " : "") << "made last: " << *header;
        }
    }
    if (!search.given.empty() && !search.given_is_data) {
        fs::remove_all(dir_);
        make_file(search.given);
        for (const std::string& header : search.header_names(false)) make_file(header);
        EXPECT_EQ(nifticlib_header(name).header, search.given);
    }
}

TEST_P(HeaderSearchTest, TheDataFileIsTheOneNifticlibNames) {
    const HeaderSearch search = header_search(this->name());
    ASSERT_TRUE(search.valid);
    std::vector<std::string> headers = search.header_names(false);
    if (!search.given.empty()) headers.push_back(search.given);
    for (const std::string& header : headers) {
        const std::unique_ptr<char, CFree> data(nifti_makeimgname(
            header.c_str(), NIFTI_FTYPE_NIFTI1_1, 0, nifti_is_gzfile(header.c_str())));
        ASSERT_NE(data, nullptr) << header;
        EXPECT_EQ(data_file_name(header), data.get()) << header;
    }
}

std::string case_name(const ::testing::TestParamInfo<NameCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name + "_" + std::to_string(info.index);
}

// clang-format off
const NameCase searched_names[] = {
    {"s01.nii", true}, {"s01.nii.gz", true}, {"s01.hdr", true}, {"s01.hdr.gz", true},
    {"s01.img", true}, {"s01.img.gz", true}, {"s01.nia", true}, {"S01.NII", true},
    {"S01.NII.GZ", true}, {"S01.HDR", true}, {"S01.IMG.GZ", true}, {"S01.NIA", true},
    {"s01", true}, {"s01.Nii", true}, {"s01.nii.Gz", true}, {"s01.HDR.gz", true},
    {"s01.Img", true}, {"s01.gz", true}, {"s01.GZ", true}, {"s01.nia.gz", true},
    {"s01.tar.gz", true}, {"s01.nii.gz.nii", true}, {"s01.niigz", true},
    {"folder.nii/s01", true}, {".nii", true}, {".hdr.gz", true}};
// Nothing but an extension, or empty: nifticlib searches nothing. Mixed case: it searches the
// current folder, where none of the names it tries exists.
const NameCase unsearched_names[] = {
    {".nii", false}, {".nii.gz", false}, {".IMG", false}, {".Nii", false}, {"", false}};
// clang-format on

INSTANTIATE_TEST_SUITE_P(InFolder, ImageNameTest, ::testing::ValuesIn(searched_names), case_name);
INSTANTIATE_TEST_SUITE_P(Alone, ImageNameTest, ::testing::ValuesIn(unsearched_names), case_name);
INSTANTIATE_TEST_SUITE_P(InFolder, HeaderSearchTest, ::testing::ValuesIn(searched_names),
                         case_name);

TEST(ImageName, MincNamesAreKnown) {
    for (const char* name : {"a.mnc", "dir/a.mnc.gz"}) EXPECT_TRUE(is_minc_name(name)) << name;
    for (const char* name : {"a.nii", "a.mnc.nii", "mnc"}) EXPECT_FALSE(is_minc_name(name)) << name;
}

// A bare name could mean any of the header files of its base name; the data files of a pair
// are never among them.
TEST(ImageName, TheHeaderFilesSharingABaseName) {
    const std::vector<std::string> of_base = {"d/s.nii", "d/s.nii.gz", "d/s.hdr", "d/s.hdr.gz"};
    for (const char* name : {"d/s", "d/s.nii", "d/s.nii.gz", "d/s.hdr", "d/s.img.gz"}) {
        EXPECT_EQ(header_names_sharing_base(name), of_base) << name;
    }
}

}  // namespace
