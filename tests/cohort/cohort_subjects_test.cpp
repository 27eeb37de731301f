/*
 * Pins how image paths become the subjects of a cohort and how bad input is refused. The first
 * tests work on plain strings: a path and the ID taken from it, then a text, the offset of its
 * first byte that is not valid UTF-8 and its printable form. The later ones write a list file into
 * a temporary folder and check the paths parsed from it. They then hand the list and some
 * command-line images to cohort_subjects, which returns the subjects in order or throws RunError.
 * Messages are compared whole, so new wording in the program needs new wording here.
 */
#include "subjects/cohort_subjects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_error.h"
#include "common/text_file.h"
#include "run_program.h"
#include "subjects/subject_id.h"
#include "subjects/subject_list.h"
#include "temp_folder.h"

namespace {

using namespace std::string_literals;

struct IdCase {
    const char* path;
    const char* id;
};

class SubjectIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(SubjectIdTest, IsTheFileNameWithoutFolderAndImageExtension) {
    EXPECT_EQ(subject_id(GetParam().path), GetParam().id);
}

// One image extension is taken off, once, from the end of the last path component:
// "s01.nii.gz.nii" gives "s01.nii.gz", and the ".nii" of the folder in "dir.nii/s01.nii" plays no
// part. A ".gz" goes only together with an image extension before it, so "s01.gz" and "s01.tar.gz"
// stay whole. An empty ID is a valid result here; cohort_subjects is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    Names, SubjectIdTest,
    ::testing::Values(IdCase{"data/s01_FA.nii.gz", "s01_FA"}, IdCase{"s01.nii", "s01"},
                      IdCase{"/a/b/s01.hdr", "s01"}, IdCase{"s01.hdr.gz", "s01"},
                      IdCase{"s01.img", "s01"}, IdCase{"s01.img.gz", "s01"},
                      IdCase{"S01.NII.GZ", "S01"}, IdCase{"S01.HDR", "S01"},
                      IdCase{"dir.nii/s01.nii", "s01"}, IdCase{"s01.nii.gz.nii", "s01.nii.gz"},
                      IdCase{"s01", "s01"}, IdCase{"s01.tar.gz", "s01.tar.gz"},
                      IdCase{"s01.gz", "s01.gz"}, IdCase{"a b,c\"d.nii", "a b,c\"d"},
                      IdCase{"folder/.nii.gz", ""}, IdCase{"folder/", ""},
                      // The image library's rule: nifticlib's ASCII header is an image name
                      // too, and an extension in mixed case is none.
                      IdCase{"s01.nia", "s01"}, IdCase{"s01.Nii", "s01.Nii"},
                      IdCase{"s01.NII.gz", "s01.NII.gz"}));

struct Utf8Case {
    const char* name;
    std::string text;
    std::string::size_type invalid_at;  // npos: all of it is valid
    // Equal to text when all of it is valid; otherwise each refused byte is written as \xHH with
    // upper-case digits, and the valid bytes around it stay as they are.
    const char* shown;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of a dump of the object's bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

// After a refused byte the search goes on at the very next one. For "\xF4\x90\x80\x80" the offset
// is 0 and all four bytes are escaped, because none of the continuation bytes left over begins a
// sequence either. In "p\xE9" "1" only byte 1 is escaped and the "1" is kept.
TEST_P(Utf8Test, FindsTheFirstByteThatBeginsNoSequenceAndShowsEachSuch) {
    EXPECT_EQ(invalid_utf8_at(GetParam().text), GetParam().invalid_at);
    EXPECT_EQ(utf8_shown(GetParam().text), GetParam().shown);
}

// Some literals in the table are split after an escape, as in "\xE9" "1". A hex escape takes in
// every hex digit that follows, so "\xE91" would be one escape too large for a char.
constexpr std::string::size_type all_valid = std::string::npos;

// The bounds of each form from RFC 3629's table of well-formed sequences.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(Utf8Case{"Empty", "", all_valid, ""},
                      Utf8Case{"Ascii", "sub-01", all_valid, "sub-01"},
                      Utf8Case{"TwoBytes", "p\xC3\xA9", all_valid, "p\xC3\xA9"},
                      Utf8Case{"ThreeBytes",
                               "\xE2\x82\xAC"
                               "1",
                               all_valid,
                               "\xE2\x82\xAC"
                               "1"},
                      Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", all_valid, "\xF0\x9F\x98\x80"},
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", all_valid, "\xF4\x8F\xBF\xBF"},
                      Utf8Case{"Latin1",
                               "p\xE9"
                               "1",
                               1, "p\\xE91"},
                      Utf8Case{"StrayContinuation", "ab\x80", 2, "ab\\x80"},
                      Utf8Case{"CutShort", "a\xC3", 1, "a\\xC3"},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", 0, "\\xC0\\xAF"},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", 0, "\\xE0\\x80\\xAF"},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", 0, "\\xED\\xA0\\x80"},
                      Utf8Case{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", 0,
                               "\\xF4\\x90\\x80\\x80"},
                      Utf8Case{"NoLeadAtAll", "\xFF", 0, "\\xFF"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// The image paths of the subject list at `path`, read as the program reads one: its bytes,
// which may come from a pipe, then its paths.
std::vector<std::string> read_subject_list(const std::string& path) {
    std::vector<std::string> paths;
    // The loop variable is a non-const reference so that std::move takes the string out of the
    // entry; through a const one it would silently copy.
    for (ListedImage& image : parse_listed_images(path, read_text_file(path, "subject list")))
        paths.push_back(std::move(image.path));
    return paths;
}

class SubjectListTest : public ::testing::Test {
  protected:
    // The file name is the same for every call, so a second call within a test replaces the first
    // list, which the byte order mark test relies on.
    std::string list_with(const std::string& content) {
        const std::string path = dir_ + "/subjects.txt";
        write_file(path, content);
        return path;
    }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_ asks
    // this one for its path.
    const TempFolder temp_{"cohort-list"};
    const std::string dir_ = temp_.path();
};

TEST_F(SubjectListTest, TakesOnePathPerLineAndSkipsCommentsAndBlankLines) {
    // A "#" opens a comment only as the first character after any indentation, so "c/s#3.nii.gz"
    // is a path. Blanks and tabs around a path go, as does the carriage return of a CRLF line end,
    // and the last line needs no newline.
    const std::string list = list_with(
        "# cohort of three\n"
        "a/s1.nii.gz\n"
        "\n"
        "   # an indented comment\n"
        "  b/s2.nii  \r\n"
        "\tc/s#3.nii.gz\n"
        "d/s4.nii");
    EXPECT_EQ(read_subject_list(list),
              (std::vector<std::string>{"a/s1.nii.gz", "b/s2.nii", "c/s#3.nii.gz", "d/s4.nii"}));
}

TEST_F(SubjectListTest, AByteOrderMarkIsNeitherPartOfAPathNorHidesAComment) {
    EXPECT_EQ(read_subject_list(list_with("\xEF\xBB\xBF# two subjects\na/s1.nii\nb/s2.nii\n")),
              (std::vector<std::string>{"a/s1.nii", "b/s2.nii"}));
    // The literal is split because the "a" of the path is a hex digit and would be drawn into the
    // escape before it.
    EXPECT_EQ(read_subject_list(list_with("\xEF\xBB\xBF"
                                          "a/s1.nii\r\n")),
              (std::vector<std::string>{"a/s1.nii"}));
}

struct ListFaultCase {
    const char* name;
    // A std::string, filled from literals with the s suffix where a NUL occurs: a const char*
    // would end at the first NUL and the fault under test would vanish.
    std::string content;
    const char* fault;  // after "cannot read subject list '<path>': "
};

void PrintTo(const ListFaultCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes through WithParamInterface because SubjectListTest already derives from
// ::testing::Test; TestWithParam would add that base a second time.
class SubjectListFaultTest : public SubjectListTest,
                             public ::testing::WithParamInterface<ListFaultCase> {};

// Paths that find -print0 separates by NUL bytes would otherwise be cut at the first one.
TEST_P(SubjectListFaultTest, IsRefusedNamingTheLineBeforeAnySubjectIsTaken) {
    const ListFaultCase& c = GetParam();
    const std::string list = list_with(c.content);
    try {
        // The content is passed in beside the path, which appears in the message. The valid extra
        // argument shows that a faulty list ends the run even when another subject could be taken.
        cohort_subjects(list, c.content, {"y/s9.nii"});
        // Reached only if nothing was thrown; FAIL also returns from the test. An exception of
        // another type passes the handler below and is reported by GoogleTest as a failure.
        FAIL() << "no error";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read subject list '" + list + "': " + c.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SubjectListFaultTest,
    ::testing::Values(ListFaultCase{"FindPrint0", "a/s1.nii\0b/s2.nii\0"s,
                                    "line 1 holds a NUL byte, so this is no text table"},
                      ListFaultCase{"NulOnALaterLine", "# list\na/s1.nii\nb/s2.nii\0\n"s,
                                    "line 3 holds a NUL byte, so this is no text table"},
                      ListFaultCase{"NulInAComment", "#\0\na/s1.nii\n"s,
                                    "line 1 holds a NUL byte, so this is no text table"},
                      ListFaultCase{
                          "CrLineEnds", "a/s1.nii\rb/s2.nii\r",
                          "line 1 holds a carriage return inside the line (CR line ends?)"}),
    [](const ::testing::TestParamInfo<ListFaultCase>& info) { return info.param.name; });

TEST_F(SubjectListTest, AMissingListIsAnErrorNamingIt) {
    try {
        read_subject_list(dir_ + "/missing.txt");
        FAIL() << "no error";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open subject list '" + dir_ + "/missing.txt': No such file or directory");
    }
}

TEST_F(SubjectListTest, CohortTakesTheListFirstThenTheArguments) {
    const std::string content = "x/s2.nii.gz\n# no\nx/s1.nii.gz\n";
    const std::vector<Subject> subjects =
        cohort_subjects(list_with(content), content, {"y/s9.nii", "y/s0.hdr"});
    std::vector<std::string> seen;
    // Joins the first image and the ID, as in "x/s2.nii.gz=s2", so that one comparison covers
    // order, path and ID. The input is deliberately unsorted: s2 stays before s1, and s0 stays
    // last.
    for (const Subject& subject : subjects) seen.push_back(subject.images[0] + "=" + subject.id);
    EXPECT_EQ(seen, (std::vector<std::string>{"x/s2.nii.gz=s2", "x/s1.nii.gz=s1", "y/s9.nii=s9",
                                              "y/s0.hdr=s0"}));
}

struct RefusalCase {
    const char* name;
    // No list and a list without subjects are different cases with different messages, as the last
    // two entries of the table show.
    const char* list;  // content of the list file, or nullptr for no list
    std::vector<std::string> images;
    const char* message;  // with LIST for the list's path
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CohortRefusalTest : public SubjectListTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CohortRefusalTest, NamesTheProblemBeforeAnyWork) {
    const RefusalCase& c = GetParam();
    // An empty path stands for "no list". The null check is needed here and in the call below,
    // since building a std::string from a null pointer is undefined.
    const std::string list = c.list == nullptr ? "" : list_with(c.list);
    std::string expected = c.message;
    const std::string::size_type at = expected.find("LIST");
    // The list's path is known only once the temporary folder exists, so it replaces the four
    // characters of the placeholder here. Only the first occurrence is replaced.
    if (at != std::string::npos) expected.replace(at, 4, list);
    try {
        cohort_subjects(list, c.list == nullptr ? "" : c.list, c.images);
        FAIL() << "no error";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
}

// Uniqueness goes by ID, not by path: "s1.nii" and "s1.hdr.gz" clash, and the same path given
// twice is refused rather than merged. The message names the two images in the order they came,
// with those of the list before the arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, CohortRefusalTest,
    ::testing::Values(
        RefusalCase{"SameNameInTwoFolders",
                    nullptr,
                    {"a/s1.nii.gz", "b/s2.nii.gz", "c/s1.nii.gz"},
                    "cannot run cohort: subject images 'a/s1.nii.gz' and 'c/s1.nii.gz' have the "
                    "same ID 's1'"},
        RefusalCase{"SameBaseOtherExtension",
                    nullptr,
                    {"s1.nii", "s1.hdr.gz"},
                    "cannot run cohort: subject images 's1.nii' and 's1.hdr.gz' have the same "
                    "ID 's1'"},
        RefusalCase{"SamePathTwice",
                    nullptr,
                    {"s1.nii", "s1.nii"},
                    "cannot run cohort: subject images 's1.nii' and 's1.nii' have the same ID "
                    "'s1'"},
        RefusalCase{"ListAndArgument",
                    "d/s7.nii.gz\n",
                    {"e/s7.nii"},
                    "cannot run cohort: subject images 'd/s7.nii.gz' and 'e/s7.nii' have the "
                    "same ID 's7'"},
        RefusalCase{"EmptyId",
                    nullptr,
                    {"s1.nii", "folder/.nii.gz"},
                    "cannot run cohort: subject image 'folder/.nii.gz' has no file name to take "
                    "its ID from"},
        RefusalCase{"ListWithoutSubjects",
                    "# nobody\n\n",
                    {},
                    "cannot run cohort: subject list 'LIST' names no subject image and none is "
                    "given as an argument"},
        RefusalCase{"NothingAtAll", nullptr, {}, "cannot run cohort: no subject image is given"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
