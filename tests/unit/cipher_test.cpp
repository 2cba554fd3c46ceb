/*
 * AES and RC4 routines are checked against published vectors, and a slow AES written straight from
 * the standard serves as reference for schedules that never received a key. The keyword tests run
 * the same ciphers through script calls, whose text results are left on the script stack and
 * popped by a fixture helper. Cipher state outlives a call: a keyword called without a pass phrase
 * goes on from where its last call left it, so the order of calls inside a test matters.
 */
#include "data/cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/membuf.h"
#include "tests/unit/engine_fixture.h"

namespace {

// Two digits make one byte and an odd last digit is dropped. Comparing i + 1 with the size,
// instead of i with size - 1, keeps an empty text from wrapping around.
std::vector<uint8_t> hex(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(Cipher, AesKnownAnswers) {
    // FIPS 197 appendix C and SP 800-38A F.1.1/F.1.2 (ECB).
    struct vector_case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> key = hex(c.key), data = hex(c.plain);
        aes_schedule s;
        // The key length is given in bits: 16, 24 and 32 bytes become 128, 192 and 256. One
        // schedule then serves both directions, working in place on the same buffer.
        ASSERT_EQ(cipher_aes_set_key(&s, key.data(), static_cast<int32_t>(key.size() * 8)), 0);
        cipher_aes_encrypt_buffer(&s, data.data(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(data, hex(c.cipher)) << c.key;
        cipher_aes_decrypt_buffer(&s, data.data(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(data, hex(c.plain)) << c.key;
    }
    aes_schedule s;
    uint8_t key[16] = {};
    // A length of 64 bits is refused with 1, and the schedule must then report no rounds.
    EXPECT_EQ(cipher_aes_set_key(&s, key, 64), 1);
    EXPECT_EQ(s.rounds, 0);
}

// FIPS 197 as written: the S-box table of its figure 7, KeyExpansion, Cipher and
// InvCipher over round keys given as 4 x 11 words. The oracle for the rounds of a
// schedule that was never keyed (all round keys zero).
namespace fips {
const uint8_t SBOX[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};
// Searches the forward table, so one table serves both directions. Its values are all different,
// so a single index matches: 0x63 gives 0, because SBOX[0] is 0x63.
uint8_t inv_sbox(uint8_t v) {
    for (int x = 0; x < 256; x++)
        if (SBOX[x] == v) return static_cast<uint8_t>(x);
    return 0;
}
// Doubles a value in the AES byte field. When the top bit is shifted out, 0x1b is folded back in:
// 0x80 becomes 0x1b, while 0x40 simply becomes 0x80.
uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }
// Adds up, by xor, the doublings of a that the bits of b select. mul(3, 3) is 3 ^ 6 = 5, not 9,
// since nothing carries.
uint8_t mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++, a = xtime(a))
        if (b & (1 << i)) r ^= a;
    return r;
}
using state = uint8_t[4][4];  // [row][column]
// Word c covers column c with its highest byte in row 0, so row 1 takes bits 16 to 23. Being a
// plain xor, the step undoes itself and serves both directions.
void add_round_key(state s, const uint32_t* w) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) s[r][c] ^= static_cast<uint8_t>(w[c] >> (24 - 8 * r));
}
void key_expansion(const uint8_t key[16], uint32_t w[44]) {
    uint8_t rcon = 1;
    // The first byte is widened to unsigned before the shift by 24, which could overflow a signed
    // int; the smaller shifts fit.
    for (int i = 0; i < 4; i++) w[i] = uint32_t(key[4 * i]) << 24 | key[4 * i + 1] << 16 | key[4 * i + 2] << 8 | key[4 * i + 3];
    for (int i = 4; i < 44; i++) {
        uint32_t t = w[i - 1];
        // Every fourth word, the first of a round key, gets the extra rotation, substitution and
        // round constant; the other words are a plain xor.
        if (i % 4 == 0) {
            t = (t << 8) | (t >> 24);
            t = uint32_t(SBOX[t >> 24]) << 24 | SBOX[(t >> 16) & 255] << 16 | SBOX[(t >> 8) & 255] << 8 | SBOX[t & 255];
            t ^= uint32_t(rcon) << 24;
            // Doubling in the field, not as an integer, matters for the last two constants: after
            // 0x80 come 0x1b and 0x36.
            rcon = xtime(rcon);
        }
        w[i] = w[i - 4] ^ t;
    }
}
// Works on one block in place. The three lambdas share the state s and take the direction as a
// flag, so encryption and decryption differ in the order of steps and in which round key comes
// first.
void cipher(uint8_t block[16], const uint32_t w[44], bool encrypt) {
    state s;
    // Bytes fill the state column by column: byte 6 lands in row 2, column 1. The last loop reads
    // them back the same way.
    for (int i = 0; i < 16; i++) s[i % 4][i / 4] = block[i];
    auto sub = [&](bool inverse) {
        for (auto& row : s)
            for (auto& v : row) v = inverse ? inv_sbox(v) : SBOX[v];
    };
    auto shift = [&](bool inverse) {
        for (int r = 1; r < 4; r++) {
            uint8_t t[4];
            // The row is gathered in t first, because writing in place would overwrite columns
            // still to be read. Adding 4 keeps the index from going negative: c = 0, r = 3 gives
            // 1.
            for (int c = 0; c < 4; c++) t[c] = s[r][inverse ? (c - r + 4) % 4 : (c + r) % 4];
            for (int c = 0; c < 4; c++) s[r][c] = t[c];
        }
    };
    auto mix = [&](bool inverse) {
        const uint8_t m[4] = {2, 3, 1, 1}, im[4] = {14, 11, 13, 9};
        for (int c = 0; c < 4; c++) {
            // The column is copied before mixing, since all four results need its old values. Row
            // r uses the same four coefficients rotated by r places.
            uint8_t a[4] = {s[0][c], s[1][c], s[2][c], s[3][c]};
            for (int r = 0; r < 4; r++) {
                uint8_t v = 0;
                for (int k = 0; k < 4; k++) v ^= mul(a[(r + k) % 4], inverse ? im[k] : m[k]);
                s[r][c] = v;
            }
        }
    };
    if (encrypt) {
        add_round_key(s, w);
        for (int round = 1; round < 10; round++) {
            sub(false), shift(false), mix(false);
            add_round_key(s, w + 4 * round);
        }
        // The tenth round has no column mixing, which is why it stands outside the loop.
        sub(false), shift(false);
        add_round_key(s, w + 40);
    } else {
        // Undoes the encryption from its end, starting with the last round key. Inside the loop
        // the key is removed before the mixing is inverted, because encryption mixed first and
        // added the key afterwards; swapping the two would need altered round keys.
        add_round_key(s, w + 40);
        for (int round = 9; round >= 1; round--) {
            shift(true), sub(true);
            add_round_key(s, w + 4 * round);
            mix(true);
        }
        shift(true), sub(true);
        add_round_key(s, w);
    }
    for (int i = 0; i < 16; i++) block[i] = s[i % 4][i / 4];
}
}  // namespace fips

TEST(Cipher, UnkeyedScheduleRunsTenRoundsWithZeroKeys) {
    // The oracle itself against FIPS 197 appendix C.1.
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f"), block = hex("00112233445566778899aabbccddeeff");
    uint32_t w[44];
    fips::key_expansion(key.data(), w);
    // The block is enciphered and then deciphered in place, so both directions of the reference
    // are proven before the comparisons below rely on them.
    fips::cipher(block.data(), w, true);
    ASSERT_EQ(block, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    fips::cipher(block.data(), w, false);
    ASSERT_EQ(block, hex("00112233445566778899aabbccddeeff"));

    const uint32_t zero[44] = {};
    uint32_t seed = 12345;
    for (int trial = 0; trial < 64; trial++) {
        std::vector<uint8_t> data(48);
        // A small generator with a fixed start value; the unsigned product wraps by definition, so
        // the data are the same on each run. Bits 16 to 23 become the byte.
        for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        for (bool encrypt : {true, false}) {
            std::vector<uint8_t> want = data, fast = data, table = data, buffer = data;
            // The reference handles one block at a time, so 48 bytes take three calls at offsets
            // 0, 16 and 32, without chaining. The routines compared with it take all three blocks
            // at once.
            for (int i = 0; i < 3; i++) fips::cipher(want.data() + 16 * i, zero, encrypt);
            cipher_aes_zero_rounds(fast.data(), 3, encrypt);
            cipher_aes_zero_rounds_table(table.data(), 3, encrypt);
            aes_schedule never_keyed;
            if (encrypt)
                cipher_aes_encrypt_buffer(&never_keyed, buffer.data(), 48);
            else
                cipher_aes_decrypt_buffer(&never_keyed, buffer.data(), 48);
            EXPECT_EQ(fast, want) << trial;
            EXPECT_EQ(table, want) << trial;
            EXPECT_EQ(buffer, want) << trial;
        }
    }
}

TEST(Cipher, AesTailBlock) {
    // A last part of 1 to 15 bytes goes through a zero-filled block; only its
    // first bytes come back, so it cannot be deciphered again.
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f");
    aes_schedule s;
    cipher_aes_set_key(&s, key.data(), 128);
    // 20 bytes are one full block and a tail of 4. The separate block holds those 4 bytes followed
    // by 12 zeros, the padding expected inside the buffer routine.
    std::vector<uint8_t> data(20, 0x41), block(16, 0);
    std::copy(data.begin() + 16, data.end(), block.begin());
    cipher_aes_encrypt_buffer(&s, block.data(), 16);
    cipher_aes_encrypt_buffer(&s, data.data(), 20);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 4, data.begin() + 16));
}

TEST(Cipher, Rc4KnownAnswersInPieces) {
    ASSERT_TRUE(cipher_rc4_available());
    // RFC 6229, key 0x0102030405: keystream bytes 0-31.
    std::vector<uint8_t> key = hex("0102030405");
    std::vector<uint8_t> want = hex("b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
    rc4_state whole;
    ASSERT_TRUE(cipher_rc4_set_key(&whole, key.data(), 5));
    std::vector<uint8_t> zeros(32, 0);
    // RC4 xors its keystream onto the data, so enciphering zeros shows the keystream itself.
    cipher_rc4_crypt(&whole, zeros.data(), 32);
    EXPECT_EQ(zeros, want);
    // The same stream in pieces of 1, 10 and 21 bytes.
    rc4_state pieces;
    cipher_rc4_set_key(&pieces, key.data(), 5);
    std::vector<uint8_t> z(32, 0);
    // The state must remember its position between calls: the pieces start at offsets 0, 1 and 11
    // and together cover the 32 bytes.
    cipher_rc4_crypt(&pieces, z.data(), 1);
    cipher_rc4_crypt(&pieces, z.data() + 1, 10);
    cipher_rc4_crypt(&pieces, z.data() + 11, 21);
    EXPECT_EQ(z, want);
    // Unkeyed: nothing changes.
    rc4_state none{};
    uint8_t b[3] = {1, 2, 3};
    cipher_rc4_crypt(&none, b, 3);
    EXPECT_EQ(b[0] + b[1] + b[2], 6);
}

class CipherKeywords : public EngineFixture {
protected:
    // Copies the bytes before popping, since the pop may release the object that holds them.
    // Copying by length keeps embedded zero bytes, and "<nil>" tells a missing text from an empty
    // one.
    std::string text_of_top() {
        int32_t len = 0;
        const uint8_t* p = obj_bytes(ctx->stack_top[0], &len);
        std::string s = p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : "<nil>";
        vm_pop(ctx);
        return s;
    }
};

TEST_F(CipherKeywords, TextFormsPadAndRoundTrip) {
    struct length_case {
        const char* text;
        size_t enciphered;
    } cases[] = {{"hello", 16}, {"0123456789abcdef", 16}, {"0123456789abcdefg", 32}, {"", 0}};
    for (const auto& c : cases) {
        // Text is padded up to whole blocks: 5 characters give 16 bytes and 17 give 32, while
        // exactly 16 get no extra block and an empty text stays empty.
        ASSERT_EQ(call(kw_strencryptaes128, {S("phrase"), S(c.text)}), 1);
        std::string e = text_of_top();
        EXPECT_EQ(e.size(), c.enciphered) << c.text;
        ASSERT_EQ(call(kw_strdecryptaes128, {S("phrase"), S(e.c_str())}), 1);
        // Deciphered texts keep the padding zeros; interned texts of equal bytes meet.
        std::string d = text_of_top();
        // Compares just the original length, because "hello" comes back followed by 11 padding
        // zeros.
        EXPECT_EQ(d.substr(0, std::strlen(c.text)), c.text);
        EXPECT_EQ(d.size(), c.enciphered);
    }
    // 128 and 256 bits differ; equal blocks give equal blocks (no chaining).
    call(kw_strencryptaes128, {S("k"), S("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")});
    std::string a = text_of_top();
    call(kw_strencryptaes256, {S("k"), S("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")});
    std::string b = text_of_top();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 16), a.substr(16));
    // One argument: the keyword's own schedule goes on.
    call(kw_strencryptaes128, {S("AAAAAAAAAAAAAAAA")});
    // The 256-bit call in between used another keyword, so the 128-bit one still works with the
    // key from "k" and repeats the first block of a.
    EXPECT_EQ(text_of_top(), a.substr(0, 16));
    // A nil argument still pushes one result, which is itself nil, so the stack count stays the
    // same for callers.
    ASSERT_EQ(call(kw_strencryptaes128, {NIL_CELL}), 1);
    EXPECT_EQ(text_of_top(), "<nil>");
}

TEST_F(CipherKeywords, EachAesKeywordHasItsOwnSchedule) {
    // A pass phrase given to the encipher keyword does not key the decipher
    // keyword: with one argument it still runs the never-keyed rounds.
    call(kw_strencryptaes128, {S("phrase"), S("0123456789abcdef")});
    std::string e = text_of_top();
    call(kw_strdecryptaes128, {S(e.c_str())});
    std::string d = text_of_top();
    std::vector<uint8_t> want(e.begin(), e.end());
    const uint32_t zero[44] = {};
    // The expected text is the ciphertext run backwards through the reference with zero round
    // keys. Giving the decipher keyword a pass phrase earlier in this test would break the match.
    fips::cipher(want.data(), zero, false);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), want);
    // If both keywords shared a schedule, the original text would come back here.
    EXPECT_NE(d, "0123456789abcdef");
}

TEST_F(CipherKeywords, Rc4StreamCarriesOver) {
    // This pair of keywords carries the ciphertext as hexadecimal digits, so 9 characters become
    // 18; reading it back accepts spaces and either letter case.
    call(kw_strencrypt, {S("Key"), S("Plaintext")});
    EXPECT_EQ(text_of_top(), "bbf316e8d940af0ad3");
    call(kw_strdecrypt, {S("Key"), S("BB F3 16 e8d940af0ad3")});
    EXPECT_EQ(text_of_top(), "Plaintext");
    // Two calls of 10 bytes equal one call of 20.
    call(kw_strcryptrc4, {S("k"), S("0123456789")});
    std::string first = text_of_top();
    call(kw_strcryptrc4, {S("abcdefghij")});
    std::string second = text_of_top();
    // Giving the key again restarts the stream, so this call covers the same keystream positions
    // as the two shorter ones together.
    call(kw_strcryptrc4, {S("k"), S("0123456789abcdefghij")});
    EXPECT_EQ(first + second, text_of_top());
}

TEST_F(CipherKeywords, MemoryFormStaysInsideBlocks) {
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 20));
    membuf_object* b = membuf_record(buf);
    std::memset(b->data, 7, 20);
    // The call uses up a reference to its argument, so one is added before each use of buf and the
    // test's own is left for the final release.
    cell_addref(buf);
    EXPECT_EQ(call(kw_strencryptaes128, {S("p"), buf, I(21)}), 0);  // one byte too many: nothing
    EXPECT_EQ(b->data[0], 7);
    EXPECT_EQ(call(kw_strencryptaes128, {S("p"), I(1), I(16)}), 0);
    cell_addref(buf);
    // The full length is accepted although 20 is no multiple of 16: one block and a 4-byte tail,
    // both within the buffer.
    EXPECT_EQ(call(kw_strencryptaes128, {S("p"), buf, I(20)}), 0);
    EXPECT_NE(b->data[0], 7);
    cell_addref(buf);
    // Deciphers the first 16 bytes and leaves out the tail, which cannot be recovered. The phrase
    // is passed again because this keyword has its own schedule.
    call(kw_strdecryptaes128, {S("p"), buf, I(16)});
    EXPECT_EQ(b->data[0], 7);
    EXPECT_EQ(b->data[15], 7);
    cell_release(buf);
}

}  // namespace
