// The checksum of the files a campaign keeps: SHA-256 against the test
// vectors of FIPS 180-4 and the lengths where its padding changes shape.
#include <gtest/gtest.h>

#include <string>

#include "binding/sha256.h"

namespace {

std::string digestOf(const std::string& text)
{
    return quorvane::sha256Hex(reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
}

TEST(Sha256, KnownDigests)
{
    struct Case {
        std::string text, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes: two whole blocks and a third of padding.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
         "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
    for (const Case& c : cases) {
        EXPECT_EQ(digestOf(c.text), c.digest) << c.text.size() << " bytes";
    }
}

TEST(Sha256, EveryByteCounts)
{
    const std::string a(63, 'x');
    std::string b = a;
    b[62] = 'y';
    EXPECT_NE(digestOf(a), digestOf(b));
    EXPECT_NE(digestOf(a), digestOf(a + '\0'));
}

}  // namespace
