// The gzip stream against zlib's gzread, which nifticlib reads through: for every file below,
// healthy or damaged, the same content and, where zlib names the fault, the same words,
// however the content is read (in pieces of any size, from a source that gives one byte at a
// time) and inflated (by ISA-L streaming, or by libdeflate in whole members asked for at the
// start, after a header's bytes, or for a part of the content only).
#include "image/gzip_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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

// How a read asks for whole members: not at all, before its first read, after reading a
// NIfTI header's 348 bytes, for the first half of the content only, or after a header for
// exactly the content, checked as it is given, as an image's volume is read.
enum class Whole { never, at_start, after_header, first_half, checked_as_given };
const Whole every_whole[] = {Whole::never, Whole::at_start, Whole::after_header, Whole::first_half,
                             Whole::checked_as_given};

const char* name_of(Whole whole) {
    switch (whole) {
        case Whole::never:
            return "streaming";
        case Whole::at_start:
            return "whole from the start";
        case Whole::after_header:
            return "whole after a header";
        case Whole::first_half:
            return "whole for the first half";
        case Whole::checked_as_given:
            return "whole, checked as given";
    }
    return "";
}

// The stream's reading of `file` in reads of `piece` bytes, from a source that gives at most
// `source_step` bytes a call, whole members asked for as `whole` says for a content of
// `content_bytes`.
Outcome read_with_stream(const Bytes& file, std::size_t piece, std::size_t source_step,
                         Whole whole = Whole::never, std::size_t content_bytes = 0) {
    GzipStream stream(source_of(file, source_step));
    Outcome outcome;
    if (whole == Whole::at_start) stream.inflate_whole(GzipStream::whole_bound, file.size());
    if (whole == Whole::first_half) stream.inflate_whole(content_bytes / 2, file.size());
    if (whole == Whole::after_header || whole == Whole::checked_as_given) {
        unsigned char header[348];
        const std::size_t got = stream.read(header, sizeof header);
        outcome.content.append(reinterpret_cast<const char*>(header), got);
        if (whole == Whole::after_header) {
            stream.inflate_whole(GzipStream::whole_bound, file.size());
        } else {
            stream.inflate_whole(content_bytes, file.size(), GzipStream::WholeCheck::as_given);
        }
    }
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
    for (const Whole whole : every_whole) {
        for (const std::size_t piece :
             {std::size_t{1} << 20, std::size_t{262144}, std::size_t{16384}, std::size_t{16383},
              std::size_t{4093}}) {
            const Outcome read =
                read_with_stream(file, piece, std::size_t{1} << 20, whole, zlib.content.size());
            EXPECT_EQ(read.fault, GetParam().fault) << name_of(whole) << ", pieces of " << piece;
            // After a fault zlib and the stream may stop at different bytes (zlib drops what
            // its failing call had made); before it, they agree.
            const std::size_t common = std::min(read.content.size(), zlib.content.size());
            EXPECT_TRUE(read.content.compare(0, common, zlib.content, 0, common) == 0)
                << name_of(whole) << ", pieces of " << piece;
            if (zlib.fault.empty()) {
                EXPECT_EQ(read.content.size(), zlib.content.size())
                    << name_of(whole) << ", pieces of " << piece;
            }
        }
    }
}

TEST_P(GzipStreamTest, ReadsTheSameFromASourceOfSingleBytes) {
    const Bytes file = GetParam().file();
    for (const Whole whole : every_whole) {
        const Outcome at_once = read_with_stream(file, std::size_t{1} << 20, std::size_t{1} << 20);
        const Outcome bytewise = read_with_stream(file, 262144, 1, whole, at_once.content.size());
        EXPECT_EQ(bytewise.fault, at_once.fault) << name_of(whole);
        if (at_once.fault.empty()) {
            EXPECT_TRUE(bytewise.content == at_once.content) << name_of(whole);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GzipStreamTest, ::testing::ValuesIn(stream_cases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// Damage inside the deflate data is found, by zlib and by the stream however it inflates,
// wherever it lies; the words may differ, as zlib tells more kinds of damage apart.
TEST(GzipStream, AFlippedByteAnywhereInTheDataIsAFault) {
    const TempFolder temp("gzip-flipped");
    const std::string path = temp.path() + "/file.gz";
    for (std::size_t at = 10; at < member_b.size() - 8; at += member_b.size() / 37) {
        const Bytes file = flipped(member_b, at, 0x10);
        write_file(path, file);
        const Outcome zlib = read_with_zlib(path);
        EXPECT_NE(zlib.fault, "") << "byte " << at;
        for (const Whole whole : every_whole) {
            const Outcome read =
                read_with_stream(file, 262144, std::size_t{1} << 20, whole, content_b.size());
            EXPECT_NE(read.fault, "") << name_of(whole) << ", byte " << at;
        }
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

// Content inflated whole is passed over where it lies: what follows is still in one piece, as
// an image's voxels after the bytes between its header and its data, and is still checked.
TEST(GzipStream, SkipsContentInflatedWholeWhereItLies) {
    for (const bool sound : {true, false}) {
        const Bytes file = sound ? member_a : flipped(member_a, member_a.size() - 6, 0x20);
        GzipStream stream(source_of(file));
        unsigned char header[348];
        ASSERT_EQ(stream.read(header, sizeof header), sizeof header);
        stream.inflate_whole(content_a.size(), file.size(), GzipStream::WholeCheck::as_given);
        EXPECT_EQ(stream.skip(4), 4u);
        const std::size_t rest = content_a.size() - 352;
        const unsigned char* in_place = stream.content_in_place(rest);
        ASSERT_NE(in_place, nullptr) << sound;
        EXPECT_EQ(std::memcmp(in_place, content_a.data() + 352, rest), 0) << sound;
        unsigned char after = 0;
        EXPECT_EQ(stream.read(&after, 1), 0u) << sound;
        EXPECT_EQ(stream.fault().value_or(""), sound ? "" : "incorrect data check");
    }
}

// Sound members asked for whole are inflated whole: their content lies in one piece, where it
// can be taken without a copy, and is the content. A damaged one is not, and is streamed, as
// is one packed by the fastest level.
TEST(GzipStream, GivesSoundMembersAskedForWholeInPlace) {
    // The extra flags of a gzip header that say its member was packed by the fastest level.
    constexpr unsigned char packed_fastest = 4;
    struct Case {
        const char* name;
        Bytes file;
        Bytes content;
        bool whole;
    };
    const Case cases[] = {
        {"one member", member_a, content_a, true},
        {"packed by the fastest level", member_b, content_b, false},
        {"two members", member_a + member_b, content_a + content_b, true},
        // zlib marks stored blocks as packed fastest; here they are not.
        {"stored blocks", flipped(gzip_member(content_b, 0), 8, packed_fastest), content_b, true},
        {"every header field", member_with_every_header_field(content_b), content_b, true},
        {"garbage after it", member_a + "garbage", content_a, true},
        {"bad CRC", flipped(member_a, member_a.size() - 6, 0x20), content_a, false},
        {"bad length", flipped(member_a, member_a.size() - 2, 0x01), content_a, false},
        {"a damaged second member", member_a + flipped(member_b, member_b.size() - 8, 1),
         content_a + content_b, false},
        {"cut", member_a.substr(0, member_a.size() - 1), content_a, false},
    };
    for (const Case& c : cases) {
        GzipStream stream(source_of(c.file));
        unsigned char header[348];
        ASSERT_EQ(stream.read(header, sizeof header), sizeof header) << c.name;
        stream.inflate_whole(c.content.size(), c.file.size());
        const std::size_t rest = c.content.size() - sizeof header;
        const unsigned char* in_place = stream.content_in_place(rest);
        EXPECT_EQ(in_place != nullptr, c.whole) << c.name;
        if (in_place != nullptr) {
            EXPECT_EQ(std::memcmp(in_place, c.content.data() + sizeof header, rest), 0) << c.name;
            unsigned char after = 0;
            EXPECT_EQ(stream.read(&after, 1), 0u) << c.name;
            EXPECT_FALSE(stream.fault().has_value()) << c.name;
        }
    }
}

// A member that is all the content wanted, checked as it is given, lies in one piece even when
// its trailer is wrong; the read after it ends in streaming's fault, whether the content was
// taken in place or read. Where more than that member is wanted, it is checked before.
TEST(GzipStream, ChecksAMemberTakenWholeAsItIsGiven) {
    struct Case {
        const char* name;
        Bytes file;
        Bytes wanted;  // the content wanted
        bool whole_unchecked;
        const char* fault;
    };
    const Case cases[] = {
        {"sound", member_a, content_a, true, ""},
        {"bad CRC", flipped(member_a, member_a.size() - 6, 0x20), content_a, true,
         "incorrect data check"},
        {"bad length", flipped(member_a, member_a.size() - 2, 0x01), content_a, true,
         "incorrect length check"},
        {"bad CRC and length",
         flipped(flipped(member_a, member_a.size() - 6, 0x20), member_a.size() - 2, 0x01),
         content_a, true, "incorrect data check"},
        {"two members wanted", member_a + member_b, content_a + content_b, true, ""},
        {"bad CRC, two members wanted", flipped(member_a, member_a.size() - 6, 0x20) + member_b,
         content_a + content_b, false, "incorrect data check"},
        {"bad CRC, less wanted", flipped(member_a, member_a.size() - 6, 0x20),
         content_a.substr(0, 1000), false, "incorrect data check"},
    };
    for (const Case& c : cases) {
        for (const bool in_place : {true, false}) {
            GzipStream stream(source_of(c.file));
            Bytes read(348, '\0');
            ASSERT_EQ(stream.read(reinterpret_cast<unsigned char*>(read.data()), read.size()),
                      read.size())
                << c.name;
            stream.inflate_whole(c.wanted.size(), c.file.size(), GzipStream::WholeCheck::as_given);
            const std::size_t rest = c.wanted.size() - read.size();
            if (in_place) {
                const unsigned char* bytes = stream.content_in_place(rest);
                EXPECT_EQ(bytes != nullptr, c.whole_unchecked) << c.name;
                if (bytes != nullptr) read.append(reinterpret_cast<const char*>(bytes), rest);
            }
            std::vector<unsigned char> block(262144);
            for (std::size_t got = block.size(); got == block.size();) {
                got = stream.read(block.data(), block.size());
                read.append(reinterpret_cast<const char*>(block.data()), got);
            }
            const Bytes content =
                c.file.size() > member_a.size() ? content_a + content_b : content_a;
            EXPECT_TRUE(read == content.substr(0, read.size())) << c.name;
            EXPECT_EQ(stream.fault().value_or(""), c.fault)
                << c.name << (in_place ? ", in place" : "");
        }
    }
}

// With more gzip streams open at once than inflate whole, a stream asked for whole members
// streams them: many threads inflating whole at once are bound by the memory's bandwidth.
TEST(GzipStream, StreamsWhenManyStreamsAreOpen) {
    std::vector<std::unique_ptr<GzipStream>> open;
    for (std::size_t k = 0; k <= most_whole_streams; ++k) {
        open.push_back(std::make_unique<GzipStream>(source_of(member_a)));
    }
    open.back()->inflate_whole(content_a.size(), member_a.size());
    EXPECT_EQ(open.back()->content_in_place(1000), nullptr);
    std::vector<unsigned char> content(content_a.size() + 1);
    EXPECT_EQ(open.back()->read(content.data(), content.size()), content_a.size());
    EXPECT_EQ(std::memcmp(content.data(), content_a.data(), content_a.size()), 0);
    open.erase(open.begin() + 1, open.end());
    open.front()->inflate_whole(content_a.size(), member_a.size());
    EXPECT_NE(open.front()->content_in_place(1000), nullptr);
}

}  // namespace
