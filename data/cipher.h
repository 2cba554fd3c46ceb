// RC4 and AES-128/256 in ECB mode on texts and on memory at script addresses.
// The ciphers themselves are OpenSSL's libcrypto; this unit holds the framing the
// keywords give them: the process-wide states, keys taken from texts or from the
// digest of a pass phrase, zero padding and the rule for a last partial block.
#pragma once
#include <cstdint>

struct script_context;

// A cipher context of the library, freed when the holder goes.
class cipher_handle {
public:
    cipher_handle() = default;
    ~cipher_handle();
    cipher_handle(const cipher_handle&) = delete;
    cipher_handle& operator=(const cipher_handle&) = delete;
    void* get() const { return p_; }
    void reset(void* p);

private:
    void* p_ = nullptr;
};

// A keystream position: the library's context carries the permutation and both
// indexes from one call to the next.
struct rc4_state {
    cipher_handle stream;
    uint8_t keyed = 0;  // 0 until a key was set
};

// Both directions of one AES key.
struct aes_schedule {
    cipher_handle encrypt;
    cipher_handle decrypt;
    int32_t rounds = 0;  // 10, 12 or 14; 0 before any key was set
};

// Whether the library can give RC4 (it lives in OpenSSL's legacy provider).
bool cipher_rc4_available();
// Standard RC4 key scheduling over the key bytes (at least 1; only the first 256
// take part). False, leaving the state unkeyed, when RC4 is not available.
bool cipher_rc4_set_key(rc4_state* s, const uint8_t* key, int32_t length);
// Exclusive-ors the buffer with the next length bytes of keystream; nothing when
// the state is not keyed.
void cipher_rc4_crypt(rc4_state* s, uint8_t* buffer, int64_t length);

// Keys the schedule with 128, 192 or 256 bits: 0. Any other size: 1, unchanged.
int32_t cipher_aes_set_key(aes_schedule* s, const uint8_t* key, int32_t bits);
void cipher_aes_encrypt_block(aes_schedule* s, const uint8_t in[16], uint8_t out[16]);
void cipher_aes_decrypt_block(aes_schedule* s, const uint8_t in[16], uint8_t out[16]);
// Every whole block in place, then a last part of 1 to 15 bytes through a
// zero-filled block of which as many bytes are written back. A schedule that was
// never keyed runs ten rounds with all round keys zero.
void cipher_aes_encrypt_buffer(aes_schedule* s, uint8_t* buffer, int64_t length);
void cipher_aes_decrypt_buffer(aes_schedule* s, uint8_t* buffer, int64_t length);
// Keys from pass phrases: the MD5 digest as a 128-bit key, the SHA-256 digest as a
// 256-bit key.
void cipher_aes_key_from_md5(aes_schedule* s, const uint8_t* phrase, int32_t length);
void cipher_aes_key_from_sha256(aes_schedule* s, const uint8_t* phrase, int32_t length);

void kw_strcryptrc4(script_context* ctx);
void kw_strencrypt(script_context* ctx);
void kw_strdecrypt(script_context* ctx);
void kw_strencryptaes128(script_context* ctx);
void kw_strencryptaes256(script_context* ctx);
void kw_strdecryptaes128(script_context* ctx);
void kw_strdecryptaes256(script_context* ctx);
// The ten rounds of a never-keyed schedule (every round key zero) over whole
// 16-byte blocks in place: with the processor's AES instructions where it has
// them, else in the portable form, which gives the same bytes.
void cipher_aes_zero_rounds(uint8_t* blocks, int64_t count, bool encrypt);
void cipher_aes_zero_rounds_table(uint8_t* blocks, int64_t count, bool encrypt);
