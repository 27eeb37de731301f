// SHA-256 against the test vectors of FIPS 180-4's examples and NIST's long message, whole and
// in pieces.
#include "digest/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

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

class Sha256Vector : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vector, InOneStep) {
    Sha256 digest;
    sha256_update(digest, GetParam().message.data(), GetParam().message.size());
    EXPECT_EQ(sha256_hex(digest), GetParam().digest);
}

// Pieces that end inside, exactly at and just past a 64-byte block, and at the 56 bytes where
// the length no longer fits beside the padding.
TEST_P(Sha256Vector, InPiecesOfEveryAwkwardLength) {
    const std::string& message = GetParam().message;
    for (const std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 1000}) {
        Sha256 digest;
        for (std::size_t at = 0; at < message.size(); at += piece) {
            const std::size_t length = std::min(piece, message.size() - at);
            sha256_update(digest, message.data() + at, length);
        }
        EXPECT_EQ(sha256_hex(digest), GetParam().digest) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Vector, ::testing::ValuesIn(vectors),
                         [](const ::testing::TestParamInfo<Vector>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
