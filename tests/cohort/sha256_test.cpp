// SHA-256 against the test vectors of FIPS 180-4's examples and NIST's long message, in each
// way this machine can compute it.
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "sha256_blocks.h"

namespace {

struct Implementation {
    const char* name;
    Sha256Blocks blocks;  // nullptr where this machine lacks it
};

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const Implementation& i, std::ostream* os) { *os << i.name; }
void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

const std::vector<Implementation> implementations{{"Portable", &sha256_blocks_portable},
                                                  {"X86", sha256_blocks_x86()}};

const std::vector<Vector> vectors{
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"Bits896",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"MillionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};

class Sha256Vector : public ::testing::TestWithParam<std::tuple<Implementation, Vector>> {
  protected:
    void SetUp() override {
        if (implementation().blocks == nullptr) GTEST_SKIP() << "this machine lacks it";
    }
    const Implementation& implementation() const { return std::get<0>(GetParam()); }
    const Vector& vector() const { return std::get<1>(GetParam()); }
};

TEST_P(Sha256Vector, InOneStep) {
    Sha256 digest;
    digest.blocks = implementation().blocks;
    sha256_update(digest, vector().message.data(), vector().message.size());
    EXPECT_EQ(sha256_hex(digest), vector().digest);
}

// Pieces that end inside, exactly at and just past a 64-byte block, and at the 56 bytes where
// the length no longer fits beside the padding.
TEST_P(Sha256Vector, InPiecesOfEveryAwkwardLength) {
    const std::string& message = vector().message;
    for (const std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 1000}) {
        Sha256 digest;
        digest.blocks = implementation().blocks;
        for (std::size_t at = 0; at < message.size(); at += piece) {
            const std::size_t length = std::min(piece, message.size() - at);
            sha256_update(digest, message.data() + at, length);
        }
        EXPECT_EQ(sha256_hex(digest), vector().digest) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vector,
    ::testing::Combine(::testing::ValuesIn(implementations), ::testing::ValuesIn(vectors)),
    [](const ::testing::TestParamInfo<std::tuple<Implementation, Vector>>& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST(Sha256, TheDefaultIsTheFastestThisMachineHas) {
    const Sha256Blocks x86 = sha256_blocks_x86();
    EXPECT_EQ(Sha256().blocks, x86 != nullptr ? x86 : &sha256_blocks_portable);
}

// The two ways must leave the same state after any number of blocks of any content, not only
// after the vectors' few.
TEST(Sha256Blocks, X86AgreesWithPortableOnVariedBlocks) {
    const Sha256Blocks x86 = sha256_blocks_x86();
    if (x86 == nullptr) GTEST_SKIP() << "this machine lacks the SHA extensions";
    std::vector<unsigned char> bytes(64 * 300);
    std::uint32_t seed = 12345;
    for (unsigned char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(seed >> 24);
    }
    for (const std::size_t count : {1, 2, 3, 17, 300}) {
        Sha256State portable = Sha256().state;
        Sha256State fast = portable;
        sha256_blocks_portable(portable, bytes.data(), count);
        x86(fast, bytes.data(), count);
        EXPECT_EQ(fast, portable) << count << " blocks";
    }
}

}  // namespace
