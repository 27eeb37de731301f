// The ISA-L gzip stream against zlib's gzread, which nifticlib reads through: for every file
// below, healthy or damaged, the same content and, where zlib names the fault, the same words,
// however the content is read (in pieces of any size, from a source that gives one byte at a
// time).
#include "image/gzip_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace {

using Bytes = std::string;

// Content like an image's: runs of zeros between noisy floats, so that deflate makes blocks of
// every kind and matches that reach far back.
Bytes image_like(std::size_t n_bytes, std::uint64_t seed) {
    Bytes bytes(n_bytes, '\0');
    std::uint64_t state = seed;
    for (std::size_t k = 0; k + 4 <= n_bytes; k += 4) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        if ((k / 4000) % 3 == 1) continue;
        const float value = static_cast<float>(state >> 40) / 16777216.0f;
        std::memcpy(&bytes[k], &value, sizeof value);
    }
    return bytes;
}

// One gzip member of `content` as zlib's deflate writes it at `level` (0 stores).
Bytes gzip_member(const Bytes& content, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    Bytes out(deflateBound(&stream, content.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The same member with the optional header fields (extra, name, comment, header CRC) that
// zlib's own writer leaves out, the header CRC spoiled when `bad_header_crc`.
Bytes member_with_every_header_field(const Bytes& content, bool bad_header_crc = false) {
    const Bytes plain = gzip_member(content, 6);
    Bytes header = plain.substr(0, 10);
    header[3] = 0x1e;  // FEXTRA | FNAME | FCOMMENT | FHCRC
    header += Bytes("\x05\x00", 2) + "extra" + Bytes("name\0", 5) + Bytes("comment\0", 8);
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
    if (bad_header_crc) crc ^= 1;
    header += static_cast<char>(crc & 0xff);
    header += static_cast<char>((crc >> 8) & 0xff);
    return header + plain.substr(10);
}

Bytes flipped(Bytes bytes, std::size_t at, unsigned char mask) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}

// What a read gave: the content as far as it went, and the fault's words or "".
struct Outcome {
    Bytes content;
    std::string fault;
};

// zlib's gzread of the file, as nifticlib reads it; its fault without the path zlib puts first.
Outcome read_with_zlib(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("gzopen " + path);
    Outcome outcome;
    std::vector<char> block(1 << 16);
    int got = 0;
    while ((got = gzread(file, block.data(), static_cast<unsigned>(block.size()))) > 0) {
        outcome.content.append(block.data(), static_cast<std::size_t>(got));
    }
    int error = Z_OK;
    const std::string message = gzerror(file, &error);
    if (error != Z_OK && error != Z_STREAM_END) {
        outcome.fault = message.substr(message.rfind(": ") + 2);
    }
    gzclose(file);
    return outcome;
}

// A source that gives `file` from its first byte on, at most `step` bytes a call.
ByteSource source_of(const Bytes& file, std::size_t step = SIZE_MAX) {
    return [&file, step, at = std::size_t{0}](unsigned char* into, std::size_t n) mutable {
        const std::size_t got = std::min({n, step, file.size() - at});
        std::memcpy(into, file.data() + at, got);
        at += got;
        return got;
    };
}

// The stream's reading of `file` in reads of `piece` bytes, from a source that gives at most
// `source_step` bytes a call.
Outcome read_with_isal(const Bytes& file, std::size_t piece, std::size_t source_step) {
    GzipStream stream(source_of(file, source_step));
    Outcome outcome;
    std::vector<unsigned char> block(piece);
    for (;;) {
        const std::size_t got = stream.read(block.data(), block.size());
        outcome.content.append(reinterpret_cast<const char*>(block.data()), got);
        if (got < block.size()) break;
    }
    if (stream.fault()) outcome.fault = *stream.fault();
    return outcome;
}

struct StreamCase {
    const char* name;
    std::function<Bytes()> file;
    const char* fault;  // what both must say; "" for a healthy file
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

const Bytes content_a = image_like(700000, 1);
const Bytes content_b = image_like(300001, 2);
const Bytes member_a = gzip_member(content_a, 6);
const Bytes member_b = gzip_member(content_b, 1);

// clang-format off
const StreamCase stream_cases[] = {
    {"OneMember", [] { return member_a; }, ""},
    {"StoredBlocks", [] { return gzip_member(content_b, 0); }, ""},
    {"BestCompression", [] { return gzip_member(content_a, 9); }, ""},
    {"EmptyContent", [] { return gzip_member("", 6); }, ""},
    {"TwoMembersAsCatWritesThem", [] { return member_a + member_b; }, ""},
    {"ManySmallMembers", [] {
         Bytes file;
         for (std::size_t k = 0; k < content_b.size(); k += 7001)
             file += gzip_member(content_b.substr(k, 7001), 6);
         return file; }, ""},
    {"EveryHeaderField", [] { return member_with_every_header_field(content_b); }, ""},
    {"GarbageAfterTheLastMember", [] { return member_a + "not gzip at all"; }, ""},
    {"ZerosAfterTheLastMember", [] { return member_b + Bytes(4096, '\0'); }, ""},
    {"OneMagicByteAfterTheLastMember", [] { return member_b + "\x1f"; }, ""},
    {"NoGzipAtAll", [] { return content_b; }, ""},
    {"EmptyFile", [] { return Bytes(); }, ""},
    {"OneByte", [] { return Bytes("x"); }, ""},
    {"CutInsideABlock", [] { return member_a.substr(0, member_a.size() / 2); },
     "unexpected end of file"},
    {"CutInsideTheTrailer", [] { return member_a.substr(0, member_a.size() - 3); },
     "unexpected end of file"},
    {"CutInsideTheHeader", [] { return member_a.substr(0, 6); }, "unexpected end of file"},
    {"CutInsideTheSecondMember", [] { return member_a + member_b.substr(0, 5000); },
     "unexpected end of file"},
    {"OnlyAMagicAfterTheLastMember", [] { return member_b + "\x1f\x8b"; },
     "unexpected end of file"},
    {"BadCrc", [] { return flipped(member_a, member_a.size() - 6, 0x20); },
     "incorrect data check"},
    {"BadLength", [] { return flipped(member_a, member_a.size() - 2, 0x01); },
     "incorrect length check"},
    {"BadCrcOfTheSecondMember", [] { return member_a + flipped(member_b, member_b.size() - 8, 1); },
     "incorrect data check"},
    {"BadHeaderCrc", [] { return member_with_every_header_field(content_b, true); },
     "header crc mismatch"},
    {"UnknownMethod", [] { return flipped(member_a, 2, 0x01); }, "unknown compression method"},
    {"ReservedFlags", [] { return flipped(member_a, 3, 0x80); }, "unknown header flags set"},
    {"UnknownMethodOfASecondMember", [] { return member_a + flipped(member_b, 2, 0x02); },
     "unknown compression method"},
};
// clang-format on

class GzipStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GzipStreamTest, ReadsAsZlibReads) {
    const TempFolder temp("gzip-stream");
    const std::string path = temp.path() + "/file.gz";
    const Bytes file = GetParam().file();
    write_file(path, file);
    const Outcome zlib = read_with_zlib(path);
    EXPECT_EQ(zlib.fault, GetParam().fault) << "zlib itself";
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{262144}, std::size_t{16384},
                                    std::size_t{16383}, std::size_t{4093}}) {
        const Outcome isal = read_with_isal(file, piece, std::size_t{1} << 20);
        EXPECT_EQ(isal.fault, GetParam().fault) << "pieces of " << piece;
        // After a fault zlib and ISA-L may stop at different bytes (zlib drops what its
        // failing call had made); before it, they agree.
        const std::size_t common = std::min(isal.content.size(), zlib.content.size());
        EXPECT_TRUE(isal.content.compare(0, common, zlib.content, 0, common) == 0)
            << "pieces of " << piece;
        if (zlib.fault.empty()) {
            EXPECT_EQ(isal.content.size(), zlib.content.size());
        }
    }
}

TEST_P(GzipStreamTest, ReadsTheSameFromASourceOfSingleBytes) {
    const Bytes file = GetParam().file();
    const Outcome whole = read_with_isal(file, std::size_t{1} << 20, std::size_t{1} << 20);
    const Outcome bytewise = read_with_isal(file, 262144, 1);
    EXPECT_EQ(bytewise.fault, whole.fault);
    if (whole.fault.empty()) {
        EXPECT_TRUE(bytewise.content == whole.content);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GzipStreamTest, ::testing::ValuesIn(stream_cases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// Damage inside the deflate data is found, by zlib and by ISA-L, wherever it lies; the words
// may differ, as zlib tells more kinds of damage apart.
TEST(GzipStream, AFlippedByteAnywhereInTheDataIsAFault) {
    const TempFolder temp("gzip-flipped");
    const std::string path = temp.path() + "/file.gz";
    for (std::size_t at = 10; at < member_b.size() - 8; at += member_b.size() / 37) {
        const Bytes file = flipped(member_b, at, 0x10);
        write_file(path, file);
        const Outcome zlib = read_with_zlib(path);
        const Outcome isal = read_with_isal(file, 262144, std::size_t{1} << 20);
        EXPECT_NE(zlib.fault, "") << "byte " << at;
        EXPECT_NE(isal.fault, "") << "byte " << at;
    }
}

TEST(GzipStream, SkipsContentAsReadingItWould) {
    const Bytes file = member_a + member_b;
    const Bytes content = content_a + content_b;
    for (const std::uint64_t ahead : {std::uint64_t{0}, std::uint64_t{352}, std::uint64_t{699999},
                                      std::uint64_t{700000}, std::uint64_t{700001}}) {
        GzipStream stream(source_of(file));
        EXPECT_EQ(stream.skip(ahead), ahead);
        std::vector<unsigned char> rest(content.size());
        EXPECT_EQ(stream.read(rest.data(), rest.size()), content.size() - ahead);
        EXPECT_EQ(std::memcmp(rest.data(), content.data() + ahead, content.size() - ahead), 0);
        EXPECT_FALSE(stream.fault().has_value());
    }
    GzipStream past_the_end(source_of(member_b));
    EXPECT_EQ(past_the_end.skip(content_b.size() + 100), content_b.size());
}

}  // namespace
