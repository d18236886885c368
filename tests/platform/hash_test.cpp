/*
 * Checks Sha256 and hmac_sha256 against known vectors, comparing digests as hex text from
 * hex_digest. A single Sha256 from create is reused for every case and every piece size. Each
 * finish must therefore leave it ready for fresh input.
 */
#include "platform/hash.hpp"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

// Feeds input in slices of chunk bytes, with the last slice shorter when the size is not a
// multiple of chunk. An empty input makes no update call at all, so finish on its own must give
// the empty-input digest.
std::string digest_of(Sha256& sha, const std::string& input, size_t chunk) {
    for (size_t i = 0; i < input.size(); i += chunk) sha.update(std::string_view(input).substr(i, chunk));
    return hex_digest(sha.finish());
}

// The FIPS 180-4 examples, fed whole and in uneven pieces through one
// context that starts over after every digest.
TEST(Sha256, FipsVectorsInAnyPiecesWithOneContext) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    auto sha = Sha256::create();
    ASSERT_TRUE(sha) << sha.error();
    for (const Case& c : cases) {
        // 1 MiB passes each input in a single call. Pieces of 63 and 65 bytes fall just short of
        // and just past the 64-byte block, so they straddle block edges.
        for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{63}, size_t{65}}) {
            // Only the million-byte input is left out of byte-at-a-time feeding. It is still
            // checked whole and in 63- and 65-byte pieces.
            if (chunk == 1 && c.input.size() > 1000) continue;
            EXPECT_EQ(digest_of(*sha, c.input, chunk), c.digest)
                << c.input.size() << " bytes in pieces of " << chunk;
        }
    }
}

// RFC 4231's cases: a short key, a key shorter than the block, and a key
// longer than the block (hashed first).
TEST(HmacSha256, Rfc4231Vectors) {
    struct Case {
        std::string key;
        std::string message;
        const char* mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) {
        // hmac_sha256 returns a result that can fail, and its value is turned into hex by
        // hex_digest, as for Sha256.
        auto mac = hmac_sha256(c.key, c.message);
        ASSERT_TRUE(mac) << mac.error();
        EXPECT_EQ(hex_digest(*mac), c.mac) << c.message;
    }
}

}  // namespace
}  // namespace tw::platform
