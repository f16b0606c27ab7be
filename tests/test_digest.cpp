// The digest layer: the published test vectors (RFC 1320 for MD4, RFC 1321 for MD5, the FIPS 180
// examples for SHA-1, SHA-224, SHA-256 and SHA-512), a message fed in odd-sized pieces against the
// same message whole, and a hasher reused for message after message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "rtl/ascii_text.h"

namespace {

using digest::Algorithm;

// Checks each digest algorithm against fixed answers and against itself: one call over a whole
// message must agree with a hasher fed the same bytes in pieces. The known answers pass through
// both paths, and a generated buffer then tests that finishing one message readies the hasher for
// the next. The last tests cover reading digests from hex and algorithms from names. The byte
// views made from strings own nothing, so the string must outlive the view.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The hex is compared as text with what Hex() returns, so it must be lower case without
// separators.
struct KnownAnswer {
    Algorithm algorithm;
    std::string message;
    const char* hex;
};

std::vector<KnownAnswer> KnownAnswers() {
    const std::string million(1000000, 'a');
    // 56 bytes, or 448 bits. In a 64-byte block that leaves 8 bytes, too few for the padding byte
    // and the 8-byte length, so the padding spills into a second block.
    const std::string fips448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same edge for SHA-512's 128-byte blocks: 112 bytes leave 16, but the padding byte and
    // the 16-byte length need 17.
    const std::string fips896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnop"
        "qrst"
        "nopqrstu";
    return {
        {Algorithm::Md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {Algorithm::Md4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {Algorithm::Md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {Algorithm::Md4, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {Algorithm::Md4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {Algorithm::Md4, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {Algorithm::Md4,
         "1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {Algorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Algorithm::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {Algorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Algorithm::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {Algorithm::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {Algorithm::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Algorithm::Md5,
         "1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {Algorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Algorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Algorithm::Sha1, fips448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Algorithm::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {Algorithm::Sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {Algorithm::Sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {Algorithm::Sha224, fips448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {Algorithm::Sha224, million, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
        {Algorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algorithm::Sha256, fips448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Algorithm::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Algorithm::Sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {Algorithm::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {Algorithm::Sha512, fips896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {Algorithm::Sha512, million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
}

// Piece sizes around the algorithms' 64-byte blocks and beyond, used in turn.
constexpr size_t kPieces[] = {1, 3, 7, 63, 64, 65, 127, 1000, 4093};

// Starts at the first piece size on each call and cycles through them. A 56-byte message goes in
// as 1, 3, 7 and then the remaining 45. An empty message causes no Update at all. Finishing is
// left to the caller, and whatever the hasher already holds stays part of the message.
void FeedInPieces(digest::Hasher& hasher, std::span<const uint8_t> bytes) {
    for (size_t pos = 0, turn = 0; pos < bytes.size(); ++turn) {
        // The minimum cuts the last piece to what is left, as subspan must not reach past the end.
        const size_t piece = std::min(kPieces[turn % std::size(kPieces)], bytes.size() - pos);
        hasher.Update(bytes.subspan(pos, piece));
        pos += piece;
    }
}

TEST(Digest, PublishedVectorsWholeAndInOddPieces) {
    for (const KnownAnswer& known : KnownAnswers()) {
        // The trace gives the length instead of the message, which may be a million characters
        // long.
        SCOPED_TRACE(std::string(digest::AlgorithmName(known.algorithm)) + " of " +
                     std::to_string(known.message.size()) + " bytes");
        const digest::Digest whole = digest::Hash(known.algorithm, Bytes(known.message));
        EXPECT_EQ(whole.Hex(), known.hex);
        EXPECT_EQ(whole.Size(), digest::DigestSize(known.algorithm));

        // For the empty messages this hasher goes straight to Final, so a fresh one must already
        // be in its starting state.
        digest::Hasher hasher(known.algorithm);
        FeedInPieces(hasher, Bytes(known.message));
        EXPECT_EQ(hasher.Final().Hex(), known.hex);
    }
}

TEST(Digest, OneHasherServesMessageAfterMessage) {
    std::vector<uint8_t> data(300000);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t state = 12345;
    // Unsigned arithmetic wraps modulo 2^32 by definition. The top byte is taken because the low
    // bits of such a generator repeat after short periods.
    for (uint8_t& byte : data) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);

    for (const Algorithm algorithm : digest::kAlgorithms) {
        SCOPED_TRACE(digest::AlgorithmName(algorithm));
        digest::Hasher hasher(algorithm);
        // Blocks of the size the mend checks, each its own message, the last one short; then the
        // whole buffer in odd pieces on the same hasher, then a final with nothing fed.
        for (size_t pos = 0; pos < data.size(); pos += 2048) {
            // 300000 bytes make 146 full blocks and a last one of 992, which the minimum provides
            // for.
            const auto block =
                std::span<const uint8_t>(data).subspan(pos, std::min<size_t>(2048, data.size() - pos));
            hasher.Update(block);
            // Final must also reset the hasher, or the next block would be hashed as a
            // continuation of this one. The assertion stops at the first bad block, since later
            // ones would probably fail with it.
            ASSERT_EQ(hasher.Final(), digest::Hash(algorithm, block)) << "block at " << pos;
        }
        FeedInPieces(hasher, data);
        EXPECT_EQ(hasher.Final(), digest::Hash(algorithm, data));
        // The Final just above has ended the buffer's message, so this one must give the digest of
        // no bytes.
        EXPECT_EQ(hasher.Final(), digest::Hash(algorithm, {}));

        // The moved-to hasher must carry on as a working one for the same algorithm; the
        // moved-from one is not used again.
        digest::Hasher moved = std::move(hasher);
        moved.Update(std::span<const uint8_t>(data).first(10));
        EXPECT_EQ(moved.Final(), digest::Hash(algorithm, std::span<const uint8_t>(data).first(10)));
    }
}

TEST(Digest, HexInBothCasesAndNothingElse) {
    // Three bytes match no algorithm's size, so FromHex accepts lengths by limit, not by
    // algorithm. The variable hides the namespace name only where no :: follows, which is why
    // digest::Digest still resolves below.
    const std::optional<digest::Digest> digest = digest::Digest::FromHex("00fFa9");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->Hex(), "00ffa9");
    EXPECT_EQ(digest->Size(), 3u);
    for (const char* bad : {"0", "0g", " 00", "00 ", "0x00"})
        EXPECT_FALSE(digest::Digest::FromHex(bad)) << bad;
    // 128 digits are 64 bytes, the size of a SHA-512 digest; one byte more is refused.
    EXPECT_TRUE(digest::Digest::FromHex(std::string(128, '0')));
    EXPECT_FALSE(digest::Digest::FromHex(std::string(130, '0')));
    // Size counts in equality: the first three bytes agree, and only the extra zero byte tells the
    // two apart.
    EXPECT_FALSE(*digest == *digest::Digest::FromHex("00ffa900"));
}

TEST(Digest, NamesReadInAnyCase) {
    for (const Algorithm algorithm : digest::kAlgorithms) {
        EXPECT_EQ(digest::AlgorithmNamed(digest::AlgorithmName(algorithm)), algorithm);
        EXPECT_EQ(digest::AlgorithmNamed(ascii_text::Lower(digest::AlgorithmName(algorithm))), algorithm);
    }
    // The hyphen is required, and neither the beginning of a name nor a trailing space is
    // accepted.
    for (const char* other : {"", "SHA256", "SHA-2", "sha-256 ", "MD"})
        EXPECT_FALSE(digest::AlgorithmNamed(other)) << other;
}

}  // namespace
