/*
 * Checks MD5, SHA-1, SHA-256 and CRC-32 at three levels: one-shot calls, incremental states and
 * the script keywords built on them. The one-shot digests are first held against known values and
 * then serve as the reference for input fed in pieces. A state goes through init, any number of
 * updates and then final. The keyword tests compare results as described text, where integers
 * carry a leading #, or look at the result cell's byte length.
 */
#include "data/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/crc32.h"
#include "tests/unit/string_test_support.h"

namespace {

// The high half of each byte comes first, so 0xD4 becomes "d4".
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string digest_hex(digest_algorithm a, const std::string& text) {
    // The buffer fits the longest digest; shorter ones leave the tail unset, so only the
    // algorithm's own 16, 20 or 32 bytes may be read.
    uint8_t out[SHA256_SIZE];
    digest_bytes(a, text.data(), text.size(), out);
    return hex(out, a == digest_algorithm::md5 ? 16 : a == digest_algorithm::sha1 ? 20 : 32);
}

// Published test vectors.
TEST(Digest, KnownVectors) {
    // One million bytes is exactly 15625 blocks of 64, so the padding needs a block of its own.
    std::string million(1000000, 'a');
    EXPECT_EQ(digest_hex(digest_algorithm::md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest_hex(digest_algorithm::md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest_hex(digest_algorithm::md5, million), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(digest_hex(digest_algorithm::sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest_hex(digest_algorithm::sha1, million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(digest_hex(digest_algorithm::sha256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_hex(digest_algorithm::sha256, million),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hash_crc32("123456789", 9), 0xCBF43926u);
    // A null pointer gives 0 even with a nonzero length.
    EXPECT_EQ(hash_crc32(nullptr, 5), 0u);
}

// Every piece size from 1 to 130 bytes, over inputs that end on both sides of the
// padding boundary (fill 55, 56, 63, 64, 65 ...), gives the one-shot digest.
TEST(Digest, IncrementalMatchesOneShot) {
    std::string data;
    // The step 7 is odd, so the first 256 bytes all differ and a misplaced or repeated piece
    // changes the digest.
    for (int i = 0; i < 300; i++) data += static_cast<char>((i * 7 + 3) & 0xFF);
    for (digest_algorithm a : {digest_algorithm::md5, digest_algorithm::sha1, digest_algorithm::sha256}) {
        // Padding takes one marker byte and eight length bytes: 55 + 9 fills a 64-byte block
        // exactly, while 56 spills into another. 119 and 120 repeat this one block later.
        for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
            std::string text = data.substr(0, length);
            std::string whole = digest_hex(a, text);
            for (size_t piece = 1; piece <= 130; piece++) {
                digest_state s;
                ASSERT_TRUE(s.init(a));
                for (size_t at = 0; at < length; at += piece)
                    s.update(text.data() + at, std::min(piece, length - at));
                // An empty update with a null pointer must leave the state as it was.
                s.update(nullptr, 0);
                uint8_t out[SHA256_SIZE];
                ASSERT_TRUE(s.final(out));
                // The size is asked for after final, so finishing must not clear it.
                ASSERT_EQ(hex(out, static_cast<size_t>(s.digest_size())), whole) << length << " " << piece;
            }
            uint32_t crc = 0;
            // The returned CRC is itself the running state: start from 0 and pass each result into
            // the next call.
            for (size_t at = 0; at < length; at += 17) crc = hash_crc32_update(crc, text.data() + at, std::min<size_t>(17, length - at));
            EXPECT_EQ(crc, hash_crc32(text.data(), length));
        }
    }
}

TEST(Digest, TheAlgorithmsOwnNames) {
    md5_state m;
    hash_md5_init(&m);
    hash_md5_update(&m, "ab", 2);
    hash_md5_update(&m, "c", 1);
    uint8_t out[MD5_SIZE];
    hash_md5_final(&m, out);
    EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
    sha256_state s;
    hash_sha256_init(&s);
    // With no update in between, this is the digest of empty input.
    uint8_t out2[SHA256_SIZE];
    hash_sha256_final(&s, out2);
    EXPECT_EQ(hex(out2, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A state that was never started writes zeros and says so.
    digest_state idle;
    EXPECT_FALSE(idle.final(out));
}

class DigestKeywords : public StringFixture {};

TEST_F(DigestKeywords, InputsJoinFirstArgumentFirst) {
    for (keyword_handler h : {kw_strmd5, kw_strsha1, kw_strsha2, kw_strcrc32}) {
        EXPECT_EQ(result(h, {S("ab"), S("c")}), result(h, {S("abc")}));
        EXPECT_NE(result(h, {S("c"), S("ab")}), result(h, {S("abc")}));
        // A nil argument adds no bytes, and on the next line a number is hashed as its decimal
        // text.
        EXPECT_EQ(result(h, {S("ab"), NIL_CELL, S("c")}), result(h, {S("abc")}));
        EXPECT_EQ(result(h, {I(5)}), result(h, {S("5")}));
        EXPECT_EQ(result(h, {}), result(h, {S("")}));
    }
    // Unprintable bytes are shown as \x escapes; the last two, 0x42 and 0x7E, are printable and
    // appear as B~.
    EXPECT_EQ(result(kw_strmd5, {}), "\"\\xD4\\x1D\\x8C\\xD9\\x8F\\x00\\xB2\\x04\\xE9\\x80\\x09\\x98\\xEC\\xF8B~\"");
    EXPECT_EQ(result(kw_strcrc32, {S("")}), "#0");
    EXPECT_EQ(result(kw_strcrc32, {S("abc")}), "#891568578");
    // This is 0xCBF43926 from KnownVectors; read as a signed 32-bit value it would be -873187034.
    EXPECT_EQ(result(kw_strcrc32, {S("123456789")}), "#3421780262");  // top bit set: still positive
    // The explicit length keeps the zero byte; without it the string would be empty and the result
    // #0.
    EXPECT_EQ(result(kw_strcrc32, {B(std::string("\0", 1))}), "#3523407757");  // the zero byte counts
}

TEST_F(DigestKeywords, DigestsKeepTheirFullLength) {
    for (auto [h, size] : {std::pair<keyword_handler, int>{kw_strmd5, 16}, {kw_strsha1, 20}, {kw_strsha2, 32}}) {
        call(h, {S("x")});
        int32_t length = 0;
        obj_bytes(ctx->stack_top[0], &length);
        EXPECT_EQ(length, size);
        arg_drop(ctx, 1);
    }
    // MD5 of the empty text holds a zero byte.
    call(kw_strmd5, {});
    int32_t length = 0;
    obj_bytes(ctx->stack_top[0], &length);
    // The sixth byte is the zero, so a length that stopped there would be 5.
    EXPECT_EQ(length, 16);
    arg_drop(ctx, 1);
}

TEST_F(DigestKeywords, NoFrameStillPushesTheEmptyDigest) {
    // The keyword is called directly with no argument marker pushed. It sets the stop code yet
    // still leaves one result, the CRC of no input.
    kw_strcrc32(ctx);
    EXPECT_EQ(ctx->stop_code, ERR_STACKCORRUPT);
    EXPECT_EQ(describe(ctx->stack_top[0]), "#0");
}

}  // namespace
