// Runs both real programs on crafted bad inputs: every one must end in one line on standard
// error naming the file and the fault, status 1, an old output table left byte for byte as it
// was and nothing new beside it. Inputs that need far more memory than a run is given are
// bad inputs too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "crafted_image.h"
#include "image_writer.h"
#include "memory_limits.h"
#include "nifti_env.h"
#include "run_program.h"
#include "temp_folder.h"
#include "xorshift.h"

namespace {

const std::string null_fslio = "Error:: FslGetDim: Null pointer passed for FSLIO";
const std::string old_table = "Tract,Average,nVoxels\nold,1,1\n";
const std::string good_roi_table = "Tract,Average,nVoxels\nAverageFA,0.5,12\nGCC,0.25,3\n";

enum class Program { skelvane, tractmerge };

// Everything both programs need for a good run, in one fresh folder.
struct Fixture {
    std::shared_ptr<const TempFolder> temp;  // holds `folder`, for as long as any copy lives
    std::string folder;
    std::string lut, skeleton, atlas, subject, output_name;  // skelvane_exe
    std::string table_in, table_out;                         // tractmerge_exe
    std::string output(Program program) const {
        return program == Program::skelvane ? output_name + ".csv" : table_out;
    }
};

struct RemovedAtEnd {
    std::string folder;
    ~RemovedAtEnd() { std::filesystem::remove_all(folder); }
};

Fixture make_run() {
    Fixture run;
    run.temp = std::make_shared<const TempFolder>("hostile");
    run.folder = run.temp->path();
    run.lut = run.folder + "/lut.txt";
    write_file(run.lut, "1\tLeft\tx\n2\tRight\tx\n");
    run.skeleton = write_crafted(run.folder + "/skeleton", small_image(ImageForm::nii));
    run.atlas = write_crafted(run.folder + "/atlas", small_image(ImageForm::nii_gz));
    run.subject = write_crafted(run.folder + "/subject", small_image(ImageForm::pair));
    run.output_name = run.folder + "/out";
    run.table_in = run.folder + "/roi.csv";
    write_file(run.table_in, good_roi_table);
    run.table_out = run.folder + "/combined.csv";
    return run;
}

std::string text_of(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Bytes that no table or image is made of, the same on every run: a NUL comes early.
std::string junk(std::size_t size) {
    std::string bytes(size, '\0');
    Xorshift32 numbers;
    for (std::size_t k = 8; k < size; ++k) bytes[k] = static_cast<char>(numbers.next() >> 24);
    return bytes;
}

std::string make_fifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make FIFO " + path);
    return path;
}

std::string make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make folder " + path);
    return path;
}

// The subject image replaced by a spoiled copy of the small image in `form`.
std::function<void(Fixture&)> subject_with(ImageForm form, std::function<void(CraftedImage&)> spoil,
                                           bool other_byte_order = false) {
    return [form, spoil, other_byte_order](Fixture& r) {
        CraftedImage image = small_image(form, other_byte_order);
        spoil(image);
        r.subject = write_crafted(r.folder + "/spoiled", image);
    };
}

// The skeleton is read whole, while the subject is read only after its extents have been
// compared with the skeleton's.
std::function<void(Fixture&)> skeleton_with(ImageForm form,
                                            std::function<void(CraftedImage&)> spoil) {
    return [form, spoil](Fixture& r) {
        CraftedImage image = small_image(form, false);
        spoil(image);
        r.skeleton = write_crafted(r.folder + "/spoiled", image);
    };
}

std::string cannot_open(const std::string& path, const std::string& reason) {
    return "cannot open image '" + path + "': " + reason;
}

std::string cannot_read_data(const std::string& path, const std::string& reason) {
    return "cannot read image data '" + path + "': " + reason;
}

std::string not_enough_memory(const std::string& doing) { return "not enough memory to " + doing; }

std::string data_inside_the_header(int start) {
    return "its voxel data would start at byte " + std::to_string(start) +
           ", inside the 352 bytes of header and extension flag";
}

struct HostileCase {
    const char* name;
    Program program;
    std::function<void(Fixture&)> spoil;
    std::function<std::string(const Fixture&)> last_line;
    std::uint64_t address_space = 0;  // the run's memory limit; 0: none
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileInputTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputTest, EndsWithOneLineStatusOneAndTheOldTableKept) {
    const HostileCase& c = GetParam();
    if (c.address_space != 0 && built_with_address_sanitizer) {
        GTEST_SKIP() << address_sanitizer_skip_reason;
    }
    Fixture run = make_run();
    const RemovedAtEnd cleanup{run.folder};
    write_file(run.output(c.program), old_table);
    c.spoil(run);
    const std::set<std::string> before = folder_entries(run.folder);

    ProcessLimits limits;
    limits.address_space = c.address_space;
    const ProgramResult result =
        c.program == Program::skelvane
            ? run_program(SKELVANE_EXE,
                          {run.lut, run.skeleton, run.atlas, run.output_name, run.subject},
                          nifti_env, "", limits)
            : run_program(TRACTMERGE_EXE, {run.table_in, run.table_out}, {}, "", limits);

    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> lines = split_lines(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line(run)) << result.err;
    EXPECT_EQ(read_file(run.output(c.program)), old_table);
    EXPECT_EQ(folder_entries(run.folder), before);
}

constexpr std::int16_t max16 = std::numeric_limits<std::int16_t>::max();
const float nan_offset = std::numeric_limits<float>::quiet_NaN();

// clang-format off
const HostileCase hostile_cases[] = {
    // Files that are no image.
    {"EmptyImage", Program::skelvane,
     [](Fixture& r) { write_file(r.subject = r.folder + "/empty.nii", ""); },
     [](const Fixture& r) { return cannot_open(r.subject, "the file is empty"); }},
    {"ImageIsAFolder", Program::skelvane,
     [](Fixture& r) { r.atlas = make_folder(r.folder + "/folder.nii"); },
     [](const Fixture& r) { return cannot_open(r.atlas, "Is a directory"); }},
    {"ImageIsAFifo", Program::skelvane,
     [](Fixture& r) { r.skeleton = make_fifo(r.folder + "/fifo.nii.gz"); },
     [](const Fixture& r) { return cannot_open(r.skeleton, "it is a FIFO, not a regular file"); }},
    {"BareNameCompletedToAFifo", Program::skelvane,
     [](Fixture& r) { make_fifo(r.folder + "/piped.nii.gz"); r.subject = r.folder + "/piped"; },
     [](const Fixture& r) {
         return cannot_open(r.subject + ".nii.gz", "it is a FIFO, not a regular file"); }},
    {"PairDataIsAFifo", Program::skelvane,
     [](Fixture& r) {
         write_bytes(r.folder + "/fed.hdr", small_image(ImageForm::pair).header, false);
         make_fifo(r.folder + "/fed.img");
         r.subject = r.folder + "/fed.hdr"; },
     [](const Fixture& r) {
         return cannot_open(r.folder + "/fed.img", "it is a FIFO, not a regular file"); }},
    {"PairNamedByItsDataFileThatIsAFifo", Program::skelvane,
     [](Fixture& r) {
         write_bytes(r.folder + "/named.hdr", small_image(ImageForm::pair).header, false);
         r.subject = make_fifo(r.folder + "/named.img"); },
     [](const Fixture& r) { return cannot_open(r.subject, "it is a FIFO, not a regular file"); }},
    {"PairDataIsAFolder", Program::skelvane,
     [](Fixture& r) {
         write_bytes(r.folder + "/hollow.hdr", small_image(ImageForm::pair).header, false);
         make_folder(r.folder + "/hollow.img");
         r.subject = r.folder + "/hollow.hdr"; },
     [](const Fixture& r) { return cannot_open(r.folder + "/hollow.img", "Is a directory"); }},
    {"PairDataMissing", Program::skelvane,
     [](Fixture& r) {
         write_bytes(r.folder + "/lonely.hdr", small_image(ImageForm::pair).header, false);
         r.subject = r.folder + "/lonely.hdr"; },
     [](const Fixture&) { return null_fslio; }},
    {"BinaryJunkAsImage", Program::skelvane,
     [](Fixture& r) { write_file(r.subject = r.folder + "/junk.nii", junk(4000)); },
     [](const Fixture& r) { return cannot_open(r.subject, "header size is 0, not 348"); }},
    {"ShortHeader", Program::skelvane,
     [](Fixture& r) {
         write_file(r.subject = r.folder + "/short.nii",
                    text_of(small_image(ImageForm::nii).header).substr(0, 100)); },
     [](const Fixture& r) {
         return cannot_open(r.subject, "the file holds only 100 bytes, fewer than the 348 of a header"); }},
    // Header fields that nifticlib does not check.
    {"WrongHeaderSize", Program::skelvane,
     subject_with(ImageForm::nii, field<std::int32_t>(header_field::sizeof_hdr, 123)),
     [](const Fixture& r) { return cannot_open(r.subject, "header size is 123, not 348"); }},
    {"WrongHeaderSizeGzip", Program::skelvane,
     subject_with(ImageForm::nii_gz, field<std::int32_t>(header_field::sizeof_hdr, 540)),
     [](const Fixture& r) { return cannot_open(r.subject, "header size is 540, not 348"); }},
    {"WrongHeaderSizeOtherByteOrder", Program::skelvane,
     subject_with(ImageForm::nii, field<std::int32_t>(header_field::sizeof_hdr, 123), true),
     [](const Fixture& r) { return cannot_open(r.subject, "header size is 123, not 348"); }},
    {"WrongHeaderSizeAnalyze", Program::skelvane,
     subject_with(ImageForm::analyze_pair, field<std::int32_t>(header_field::sizeof_hdr, 352)),
     [](const Fixture& r) { return cannot_open(r.subject, "header size is 352, not 348"); }},
    {"NoDimensions", Program::skelvane,
     subject_with(ImageForm::nii, dims({0})),
     [](const Fixture& r) { return cannot_open(r.subject, "dim[0] is 0, not 1 to 7"); }},
    {"EightDimensions", Program::skelvane,
     subject_with(ImageForm::pair_gz, dims({8})),
     [](const Fixture& r) { return cannot_open(r.subject, "dim[0] is 8, not 1 to 7"); }},
    {"NegativeDimensionCountOtherByteOrder", Program::skelvane,
     subject_with(ImageForm::nii_gz, dims({-3}), true),
     [](const Fixture& r) { return cannot_open(r.subject, "dim[0] is -3, not 1 to 7"); }},
    {"ZeroExtent", Program::skelvane,
     subject_with(ImageForm::nii, dims({3, 3, 0, 2})),
     [](const Fixture& r) { return cannot_open(r.subject, "extent 2 is 0, not 1 or more"); }},
    {"NegativeExtent", Program::skelvane,
     subject_with(ImageForm::analyze_pair, dims({3, 3, 2, -2})),
     [](const Fixture& r) { return cannot_open(r.subject, "extent 3 is -2, not 1 or more"); }},
    {"NegativeVolumeCount", Program::skelvane,
     subject_with(ImageForm::nii_gz, dims({4, 3, 2, 2, -1})),
     [](const Fixture& r) { return cannot_open(r.subject, "extent 4 is -1, not 0 or more"); }},
    {"HugeExtents", Program::skelvane,
     subject_with(ImageForm::nii, dims({3, max16, max16, max16})),
     [](const Fixture& r) {
         return "cannot load image '" + r.subject +
                "': its 35181150961663 voxels exceed the limit of 2147483647"; }},
    {"ExtentsWhoseProductOverflows", Program::skelvane,
     subject_with(ImageForm::nii, dims({7, max16, max16, max16, max16, max16, max16, max16})),
     [](const Fixture& r) {
         return cannot_open(r.subject, "its extents 32767 x 32767 x 32767 x 32767 x 32767 x "
                                       "32767 x 32767 hold more bytes than can be counted"); }},
    {"GzipClaimingGigabytes", Program::skelvane,
     skeleton_with(ImageForm::nii_gz, dims({3, 2000, 1000, 1000})),
     [](const Fixture& r) {
         return cannot_read_data(r.skeleton, "the file ends before the first volume is complete "
                                             "(48 of 8000000000 bytes)"); }},
    {"OffsetPastTheEnd", Program::skelvane,
     subject_with(ImageForm::nii, field<float>(header_field::vox_offset, 100000.0f)),
     [](const Fixture& r) {
         return cannot_read_data(r.subject, "the voxel data offset 100000 lies past the end of "
                                            "the file (400 bytes)"); }},
    {"OffsetPastTheEndGzip", Program::skelvane,
     subject_with(ImageForm::nii_gz, field<float>(header_field::vox_offset, 100000.0f)),
     [](const Fixture& r) {
         return cannot_read_data(r.subject, "the file ends before the first volume is complete "
                                            "(0 of 48 bytes)"); }},
    {"OffsetPastThePairsData", Program::skelvane,
     subject_with(ImageForm::pair, field<float>(header_field::vox_offset, 16.0f)),
     [](const Fixture& r) {
         return cannot_read_data(r.folder + "/spoiled.img", "the file ends before the first "
                                 "volume is complete (32 of 48 bytes)"); }},
    {"OffsetInsideTheHeader", Program::skelvane,
     subject_with(ImageForm::nii, field<float>(header_field::vox_offset, 10.0f)),
     [](const Fixture& r) {
         return cannot_open(r.subject, "the voxel data offset 10 lies inside the header"); }},
    {"NegativeOffset", Program::skelvane,
     subject_with(ImageForm::pair, field<float>(header_field::vox_offset, -352.0f)),
     [](const Fixture& r) {
         return cannot_open(r.subject, "the voxel data offset -352 is negative"); }},
    {"OffsetNotANumber", Program::skelvane,
     subject_with(ImageForm::nii, field<float>(header_field::vox_offset, nan_offset)),
     [](const Fixture& r) {
         return cannot_open(r.subject, "the voxel data offset nan is not a number of bytes"); }},
    {"OffsetBeyondAnyFile", Program::skelvane,
     subject_with(ImageForm::nii_gz, field<float>(header_field::vox_offset, 1e20f), true),
     [](const Fixture& r) {
         return cannot_open(r.subject, "the voxel data offset 1e+20 is beyond the 2147483647 "
                                       "bytes an offset can reach"); }},
    // nifticlib would read these single files' voxels from inside the header and extension flag.
    {"OffsetRightAfterTheHeader", Program::skelvane,
     subject_with(ImageForm::nii, field<float>(header_field::vox_offset, 348.0f)),
     [](const Fixture& r) { return cannot_open(r.subject, data_inside_the_header(348)); }},
    {"OffsetInTheExtensionFlagGzipOtherByteOrder", Program::skelvane,
     subject_with(ImageForm::nii_gz, field<float>(header_field::vox_offset, 351.0f), true),
     [](const Fixture& r) { return cannot_open(r.subject, data_inside_the_header(351)); }},
    {"PairMagicInASingleFile", Program::skelvane,
     subject_with(ImageForm::nii, magic_and_offset("ni1", 0.0f)),
     [](const Fixture& r) { return cannot_open(r.subject, data_inside_the_header(0)); }},
    {"AnalyzeMagicInASingleFileGzip", Program::skelvane,
     subject_with(ImageForm::nii_gz, magic_and_offset("\0\0\0", 0.0f)),
     [](const Fixture& r) { return cannot_open(r.subject, data_inside_the_header(0)); }},
    {"PairMagicInASingleSkeletonFile", Program::skelvane,
     skeleton_with(ImageForm::nii, magic_and_offset("ni1", 300.0f)),
     [](const Fixture& r) { return cannot_open(r.skeleton, data_inside_the_header(300)); }},
    {"UnknownDataType", Program::skelvane,
     subject_with(ImageForm::nii, field<std::int16_t>(header_field::datatype, 99)),
     [](const Fixture& r) {
         return cannot_open(r.subject, "data type 99 is not a readable NIfTI-1 data type"); }},
    {"NoDataType", Program::skelvane,
     subject_with(ImageForm::analyze_pair, field<std::int16_t>(header_field::datatype, 0)),
     [](const Fixture& r) {
         return cannot_open(r.subject, "data type 0 is not a readable NIfTI-1 data type"); }},
    // Damaged gzip.
    {"GzipCutInsideTheHeader", Program::skelvane,
     [](Fixture& r) {
         r.subject = write_crafted(r.folder + "/whole", small_image(ImageForm::nii_gz));
         const std::string bytes = read_file(r.subject);
         write_file(r.subject = r.folder + "/cut.nii.gz", bytes.substr(0, 30)); },
     [](const Fixture& r) {
         return cannot_open(r.subject, "damaged gzip data (unexpected end of file)"); }},
    {"GzipWithAWrongChecksum", Program::skelvane,
     [](Fixture& r) {
         r.subject = write_crafted(r.folder + "/whole", small_image(ImageForm::nii_gz));
         std::string bytes = read_file(r.subject);
         bytes[bytes.size() - 6] = static_cast<char>(bytes[bytes.size() - 6] ^ 0x20);
         write_file(r.subject, bytes); },
     [](const Fixture& r) {
         return cannot_open(r.subject, "damaged gzip data (incorrect data check)"); }},
    // Look-up tables that are no text table.
    {"LookUpTableIsAFolder", Program::skelvane,
     [](Fixture& r) { r.lut = make_folder(r.folder + "/lut.d"); },
     [](const Fixture& r) { return "cannot read look-up table '" + r.lut + "': Is a directory"; }},
    {"LookUpTableIsAFifoWithoutWriter", Program::skelvane,
     [](Fixture& r) { r.lut = make_fifo(r.folder + "/lut.fifo"); },
     [](const Fixture& r) {
         return "cannot read look-up table '" + r.lut +
                "': it is a FIFO that gave no bytes: no process wrote into it"; }},
    {"LookUpTableIsADeviceWithoutBytes", Program::skelvane,
     [](Fixture& r) { r.lut = "/dev/null"; },
     [](const Fixture&) {
         return std::string("cannot read look-up table '/dev/null': it is a character device "
                            "that gave no bytes"); }},
    {"LookUpTableOfBinaryJunk", Program::skelvane,
     [](Fixture& r) { write_file(r.lut, junk(3000)); },
     [](const Fixture& r) {
         return "cannot read look-up table '" + r.lut +
                "': line 1 holds a NUL byte, so this is no text table"; }},
    {"LookUpLineWithANulByte", Program::skelvane,
     [](Fixture& r) { write_file(r.lut, std::string("1\tLeft\tx\n2\tRi\0ght\tx\n", 19)); },
     [](const Fixture& r) {
         return "cannot read look-up table '" + r.lut +
                "': line 2 holds a NUL byte, so this is no text table"; }},
    {"LookUpLineOfAMegabyte", Program::skelvane,
     [](Fixture& r) { write_file(r.lut, "1\tLeft\tx\n2\t" + std::string(1 << 20, 'R') + "\tx\n"); },
     [](const Fixture& r) {
         return "cannot read look-up table '" + r.lut +
                "': line 2 is 1048580 bytes long, more than the 65536 a table line may have"; }},
    {"LookUpTableOfManyMegabytes", Program::skelvane,
     [](Fixture& r) {
         write_file(r.lut, "");
         if (::truncate(r.lut.c_str(), 65 << 20) != 0) throw std::runtime_error("truncate"); },
     [](const Fixture& r) {
         return "cannot read look-up table '" + r.lut +
                "': it holds more than the 67108864 bytes a table may have"; }},
    // ROI tables that are no text table.
    {"RoiTableIsAFolder", Program::tractmerge,
     [](Fixture& r) { r.table_in = make_folder(r.folder + "/roi.d"); },
     [](const Fixture& r) { return "cannot read ROI table '" + r.table_in + "': Is a directory"; }},
    {"RoiTableIsAFifoWithoutWriter", Program::tractmerge,
     [](Fixture& r) { r.table_in = make_fifo(r.folder + "/roi.fifo"); },
     [](const Fixture& r) {
         return "cannot read ROI table '" + r.table_in +
                "': it is a FIFO that gave no bytes: no process wrote into it"; }},
    {"RoiTableOfBinaryJunk", Program::tractmerge,
     [](Fixture& r) { write_file(r.table_in, junk(3000)); },
     [](const Fixture& r) {
         return "cannot read ROI table '" + r.table_in +
                "': line 1 holds a NUL byte, so this is no text table"; }},
    {"RoiTableImageInstead", Program::tractmerge,
     [](Fixture& r) { r.table_in = r.skeleton; },
     [](const Fixture& r) {
         return "cannot read ROI table '" + r.table_in +
                "': line 1 holds a NUL byte, so this is no text table"; }},
    {"RoiRowWithANulByte", Program::tractmerge,
     [](Fixture& r) { write_file(r.table_in, good_roi_table + std::string("CC,0.5\0,3\n", 10)); },
     [](const Fixture& r) {
         return "cannot read ROI table '" + r.table_in +
                "': line 4 holds a NUL byte, so this is no text table"; }},
    {"RoiRowOfAMegabyte", Program::tractmerge,
     [](Fixture& r) { write_file(r.table_in, good_roi_table + std::string(1 << 20, ',') + "\n"); },
     [](const Fixture& r) {
         return "cannot read ROI table '" + r.table_in +
                "': line 4 is 1048576 bytes long, more than the 65536 a table line may have"; }},
    {"RoiTableOfJunkWithoutNul", Program::tractmerge,
     [](Fixture& r) { write_file(r.table_in, "\xff\xfe\x01\x02\n\x7f\x80\x81\n"); },
     [](const Fixture&) { return std::string("Wrong table format. Only found 1 columns!"); }},
    // Inputs that need far more memory than the run may have. 32 MiB of six-byte lines are
    // 5.6 million entries, each a string of its own and then a label.
    {"LookUpTableBeyondTheMemory", Program::skelvane,
     [](Fixture& r) { write_lines(r.lut, (32 << 20) / 6, [](std::size_t) { return "1\tA\tx\n"; }); },
     [](const Fixture& r) { return not_enough_memory("read look-up table '" + r.lut + "'"); },
     128 * mebibytes},
    // 134 million positive voxels from a file of 600 kB: 512 MiB of values alone.
    {"SkeletonBeyondTheMemory", Program::skelvane,
     [](Fixture& r) { r.skeleton = write_uniform_byte_image(r.folder + "/full", 512, 512, 512, 1); },
     [](const Fixture& r) { return not_enough_memory("read image '" + r.skeleton + "'"); },
     128 * mebibytes},
    // 16.8 million positive voxels of a 16 MiB image: their index, a storage index and a rank
    // of four bytes each, 128 MiB, does not fit beside the image and the program.
    {"SkeletonIndexBeyondTheMemory", Program::skelvane,
     [](Fixture& r) { r.skeleton = write_uniform_byte_image(r.folder + "/full", 256, 256, 256, 1); },
     [](const Fixture& r) { return not_enough_memory("read image '" + r.skeleton + "'"); },
     128 * mebibytes},
    // 2.8 million rows of distinct labels, each a line of text and a node of the map.
    {"RoiTableBeyondTheMemory", Program::tractmerge,
     [](Fixture& r) {
         write_lines(r.table_in, (32 << 20) / 12, [](std::size_t k) {
             char row[16];
             std::snprintf(row, sizeof row, "%07zx,1,1\n", k);
             return std::string(k == 0 ? "Tract,Average,nVoxels\n" : "") + row; }); },
     [](const Fixture& r) { return not_enough_memory("read ROI table '" + r.table_in + "'"); },
     128 * mebibytes},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(BadInputs, HostileInputTest, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
