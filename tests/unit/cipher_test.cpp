#include "data/cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/membuf.h"
#include "tests/unit/engine_fixture.h"

namespace {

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
        ASSERT_EQ(cipher_aes_set_key(&s, key.data(), static_cast<int32_t>(key.size() * 8)), 0);
        cipher_aes_encrypt_buffer(&s, data.data(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(data, hex(c.cipher)) << c.key;
        cipher_aes_decrypt_buffer(&s, data.data(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(data, hex(c.plain)) << c.key;
    }
    aes_schedule s;
    uint8_t key[16] = {};
    EXPECT_EQ(cipher_aes_set_key(&s, key, 64), 1);
    EXPECT_EQ(s.rounds, 0);
}

TEST(Cipher, AesTailBlock) {
    // A last part of 1 to 15 bytes goes through a zero-filled block; only its
    // first bytes come back, so it cannot be deciphered again.
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f");
    aes_schedule s;
    cipher_aes_set_key(&s, key.data(), 128);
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
    cipher_rc4_crypt(&whole, zeros.data(), 32);
    EXPECT_EQ(zeros, want);
    // The same stream in pieces of 1, 10 and 21 bytes.
    rc4_state pieces;
    cipher_rc4_set_key(&pieces, key.data(), 5);
    std::vector<uint8_t> z(32, 0);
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
        ASSERT_EQ(call(kw_strencryptaes128, {S("phrase"), S(c.text)}), 1);
        std::string e = text_of_top();
        EXPECT_EQ(e.size(), c.enciphered) << c.text;
        ASSERT_EQ(call(kw_strdecryptaes128, {S("phrase"), S(e.c_str())}), 1);
        // Deciphered texts keep the padding zeros; interned texts of equal bytes meet.
        std::string d = text_of_top();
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
    EXPECT_EQ(text_of_top(), a.substr(0, 16));
    ASSERT_EQ(call(kw_strencryptaes128, {NIL_CELL}), 1);
    EXPECT_EQ(text_of_top(), "<nil>");
}

TEST_F(CipherKeywords, Rc4StreamCarriesOver) {
    call(kw_strencrypt, {S("Key"), S("Plaintext")});
    EXPECT_EQ(text_of_top(), "bbf316e8d940af0ad3");
    call(kw_strdecrypt, {S("Key"), S("BB F3 16 e8d940af0ad3")});
    EXPECT_EQ(text_of_top(), "Plaintext");
    // Two calls of 10 bytes equal one call of 20.
    call(kw_strcryptrc4, {S("k"), S("0123456789")});
    std::string first = text_of_top();
    call(kw_strcryptrc4, {S("abcdefghij")});
    std::string second = text_of_top();
    call(kw_strcryptrc4, {S("k"), S("0123456789abcdefghij")});
    EXPECT_EQ(first + second, text_of_top());
}

TEST_F(CipherKeywords, MemoryFormStaysInsideBlocks) {
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 20));
    membuf_object* b = membuf_record(buf);
    std::memset(b->data, 7, 20);
    cell_addref(buf);
    EXPECT_EQ(call(kw_strencryptaes128, {S("p"), buf, I(21)}), 0);  // one byte too many: nothing
    EXPECT_EQ(b->data[0], 7);
    EXPECT_EQ(call(kw_strencryptaes128, {S("p"), I(1), I(16)}), 0);
    cell_addref(buf);
    EXPECT_EQ(call(kw_strencryptaes128, {S("p"), buf, I(20)}), 0);
    EXPECT_NE(b->data[0], 7);
    cell_addref(buf);
    call(kw_strdecryptaes128, {S("p"), buf, I(16)});
    EXPECT_EQ(b->data[0], 7);
    EXPECT_EQ(b->data[15], 7);
    cell_release(buf);
}

}  // namespace
