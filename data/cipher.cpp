#include "data/cipher.h"

#include <wmmintrin.h>

#include <cstring>
#include <vector>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/script_addresses.h"
#include "platform/crypto_library.h"

namespace {

// The loaded library, where a context made by it shows that it is loaded.
const plat::CryptoApi& crypto() { return *plat::crypto_api_load(); }

}  // namespace

cipher_handle::~cipher_handle() { reset(nullptr); }

void cipher_handle::reset(void* p) {
    if (p_) crypto().CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(p_));
    p_ = p;
}

namespace {

EVP_CIPHER_CTX* ctx_of(const cipher_handle& h) { return static_cast<EVP_CIPHER_CTX*>(h.get()); }

// RC4 comes from the legacy provider, loaded into a library context of its own so
// that the default context the digests and the network use stays as it is.
struct rc4_library {
    OSSL_LIB_CTX* libctx = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    EVP_CIPHER* cipher = nullptr;
    rc4_library() {
        const plat::CryptoApi* c = plat::crypto_api_load();
        if (c) libctx = c->LIB_CTX_new();
        if (libctx) legacy = c->PROVIDER_load(libctx, "legacy");
        if (legacy) cipher = c->CIPHER_fetch(libctx, "RC4", nullptr);
    }
    ~rc4_library() {
        if (!libctx) return;
        crypto().CIPHER_free(cipher);
        if (legacy) crypto().PROVIDER_unload(legacy);
        crypto().LIB_CTX_free(libctx);
    }
    rc4_library(const rc4_library&) = delete;
    rc4_library& operator=(const rc4_library&) = delete;
};

const EVP_CIPHER* rc4_cipher() {
    static rc4_library library;
    return library.cipher;
}

// Runs whole blocks or a stream through a context in place.
void run_in_place(EVP_CIPHER_CTX* c, uint8_t* buffer, int64_t length) {
    constexpr int64_t CHUNK = INT64_C(1) << 30;
    while (length > 0) {
        int n = static_cast<int>(length < CHUNK ? length : CHUNK);
        int out = 0;
        crypto().CipherUpdate(c, buffer, &out, buffer, n);
        buffer += n;
        length -= n;
    }
}

void aes_buffer(aes_schedule* s, uint8_t* buffer, int64_t length, bool encrypt) {
    if (length <= 0 || !buffer) return;
    int64_t whole = length & ~INT64_C(15);
    int64_t tail = length - whole;
    uint8_t block[16] = {};
    if (tail > 0) std::memcpy(block, buffer + whole, static_cast<size_t>(tail));
    if (s->rounds == 0) {
        // Never keyed: ten rounds with every round key zero, which the library
        // cannot be given, so they run here.
        cipher_aes_zero_rounds(buffer, whole / 16, encrypt);
        if (tail > 0) cipher_aes_zero_rounds(block, 1, encrypt);
    } else {
        EVP_CIPHER_CTX* c = ctx_of(encrypt ? s->encrypt : s->decrypt);
        if (!c) return;
        run_in_place(c, buffer, whole);
        if (tail > 0) run_in_place(c, block, 16);
    }
    if (tail > 0) std::memcpy(buffer + whole, block, static_cast<size_t>(tail));
}

// ---- rounds with all round keys zero ----

struct aes_boxes {
    uint8_t sbox[256];
    uint8_t inverse[256];
};

uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return r;
}

// The S-box from its definition: the multiplicative inverse in GF(2^8), then the
// affine map with 0x63.
const aes_boxes& boxes() {
    static const aes_boxes b = [] {
        aes_boxes t{};
        for (int x = 0; x < 256; x++) {
            uint8_t inv = 0;
            for (int y = 1; y < 256 && x != 0; y++)
                if (gf_mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    inv = static_cast<uint8_t>(y);
                    break;
                }
            uint8_t v = inv;
            for (int k = 1; k <= 4; k++) v ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
            v ^= 0x63;
            t.sbox[x] = v;
            t.inverse[v] = static_cast<uint8_t>(x);
        }
        return t;
    }();
    return b;
}

// One block, state byte r + 4c in row r and column c.
void zero_rounds_block(uint8_t st[16], bool encrypt) {
    const aes_boxes& b = boxes();
    uint8_t t[16];
    for (int round = 1; round <= 10; round++) {
        const uint8_t* box = encrypt ? b.sbox : b.inverse;
        // Substitution and row shift together (the two commute).
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                int from = encrypt ? (c + r) & 3 : (c - r) & 3;
                t[r + 4 * c] = box[st[r + 4 * from]];
            }
        if (round == 10) {
            std::memcpy(st, t, 16);
            break;
        }
        for (int c = 0; c < 4; c++) {
            const uint8_t* a = t + 4 * c;
            uint8_t* o = st + 4 * c;
            if (encrypt) {
                for (int r = 0; r < 4; r++)
                    o[r] = static_cast<uint8_t>(gf_mul(a[r], 2) ^ gf_mul(a[(r + 1) & 3], 3) ^ a[(r + 2) & 3] ^
                                                a[(r + 3) & 3]);
            } else {
                for (int r = 0; r < 4; r++)
                    o[r] = static_cast<uint8_t>(gf_mul(a[r], 14) ^ gf_mul(a[(r + 1) & 3], 11) ^
                                                gf_mul(a[(r + 2) & 3], 13) ^ gf_mul(a[(r + 3) & 3], 9));
            }
        }
    }
}

__attribute__((target("aes,sse2"))) void zero_rounds_instructions(uint8_t* blocks, int64_t count, bool encrypt) {
    const __m128i zero = _mm_setzero_si128();
    for (int64_t i = 0; i < count; i++) {
        __m128i* at = reinterpret_cast<__m128i*>(blocks + 16 * i);
        __m128i v = _mm_loadu_si128(at);
        for (int round = 1; round < 10; round++) v = encrypt ? _mm_aesenc_si128(v, zero) : _mm_aesdec_si128(v, zero);
        v = encrypt ? _mm_aesenclast_si128(v, zero) : _mm_aesdeclast_si128(v, zero);
        _mm_storeu_si128(at, v);
    }
}

// The key from a digest of the phrase (md5 or sha256, chosen by bits).
void aes_key_from_digest(aes_schedule* s, const uint8_t* phrase, int32_t length, int32_t bits) {
    const plat::CryptoApi* c = plat::crypto_api_load();
    if (!c) return;
    const EVP_MD* md = bits == 128 ? c->md5() : c->sha256();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    static const uint8_t empty = 0;
    if (!phrase || length < 0) {
        phrase = &empty;
        length = 0;
    }
    if (c->Digest(phrase, static_cast<size_t>(length), digest, &size, md, nullptr) == 1 &&
        static_cast<int32_t>(size) * 8 >= bits)
        cipher_aes_set_key(s, digest, bits);
    c->cleanse(digest, sizeof digest);
}

// ---- the process-wide states ----

// The library and the RC4 provider are set up before the states are made, so the
// states go first at exit, while what they point into is still there.
rc4_state& shared_rc4_state() {
    rc4_cipher();
    static rc4_state s;
    return s;
}

enum aes_keyword { ENCRYPT_128, ENCRYPT_256, DECRYPT_128, DECRYPT_256 };

aes_schedule& keyword_schedule(aes_keyword k) {
    if (const plat::CryptoApi* c = plat::crypto_api_load()) c->init_crypto(0, nullptr);
    static aes_schedule schedules[4];
    return schedules[k];
}

// ---- keyword framing ----

// The bytes of a STRING cell (nil: null).
const uint8_t* text_bytes(value_cell c, int32_t* length) {
    *length = 0;
    return obj_bytes(c, length);
}

// Pairs of hexadecimal digits to bytes: any other byte drops a half-read pair.
std::vector<uint8_t> bytes_from_hex(const uint8_t* text, int32_t length) {
    std::vector<uint8_t> out(static_cast<size_t>(length > 0 ? length / 2 : 0));
    out.resize(static_cast<size_t>(hex_decode(text, length, out.data())));
    return out;
}

// Two lower-case digits per byte, made a number when the text reads as one exactly
// (the rule of the lower-casing keyword the result passes through).
value_cell hex_result(script_context* ctx, const std::vector<uint8_t>& bytes) {
    std::vector<char> text(bytes.size() * 2 + 1);
    hex_encode(bytes.data(), static_cast<int64_t>(bytes.size()), reinterpret_cast<uint8_t*>(text.data()),
               "0123456789abcdef");
    return cell_from_word(ctx, string_or_number(ctx, text.data(), static_cast<int32_t>(bytes.size() * 2)));
}

// What a cipher keyword does to its bytes once the key is set.
struct cipher_run {
    enum { RC4, AES_ENCRYPT, AES_DECRYPT } kind;
    aes_schedule* schedule;
    void operator()(uint8_t* bytes, int64_t length) const {
        if (kind == RC4)
            cipher_rc4_crypt(&shared_rc4_state(), bytes, length);
        else
            aes_buffer(schedule, bytes, length, kind == AES_ENCRYPT);
    }
};

enum class text_step { none, to_hex, from_hex };

// The key argument (top) keys the state; it is then released.
void take_key(script_context* ctx, const cipher_run& run, int32_t bits) {
    value_cell* key = &ctx->stack_top[0];
    if (!cell_is_nil(*key)) cell_store(key, cell_to_string(ctx, *key));
    int32_t length = 0;
    const uint8_t* bytes = text_bytes(*key, &length);
    if (run.kind == cipher_run::RC4) {
        rc4_state& s = shared_rc4_state();
        if (bytes && length > 0)
            cipher_rc4_set_key(&s, bytes, length);
        else
            s.keyed = 0;  // the schedule needs a key byte: an empty key leaves the stream unkeyed
    } else if (bits == 128) {
        cipher_aes_key_from_md5(run.schedule, bytes, length);
    } else {
        cipher_aes_key_from_sha256(run.schedule, bytes, length);
    }
    vm_pop(ctx);
}

// The three argument forms: (text), (key, text), (key, address, length).
void cipher_keyword(script_context* ctx, const cipher_run& run, int32_t bits, text_step step) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push(ctx, NIL_CELL);
        return;
    }
    bool rc4 = run.kind == cipher_run::RC4;
    if (n >= 2) {
        take_key(ctx, run, bits);
        n--;
    }
    value_cell* a = ctx->stack_top;
    if (n >= 2) {
        // Memory: address and length through the script address table.
        auto address = static_cast<uint32_t>(cell_is_int(a[0]) ? cell_int64(a[0]) : cell_to_int(ctx, a[0]));
        auto length = static_cast<int32_t>(cell_is_int(a[1]) ? cell_int64(a[1]) : cell_to_int(ctx, a[1]));
        if (length > 0 && (!rc4 || cipher_rc4_available())) {
            if (uint8_t* p = script_address_resolve(address, static_cast<uint64_t>(length))) run(p, length);
        }
        arg_drop(ctx, n);
        return;
    }
    // Text: a private copy of the argument's bytes is run through the cipher.
    value_cell result = NIL_CELL;
    if (!cell_is_nil(a[0]) && (!rc4 || cipher_rc4_available())) {
        cell_store(&a[0], cell_to_string(ctx, a[0]));
        int32_t length = 0;
        const uint8_t* bytes = text_bytes(a[0], &length);
        std::vector<uint8_t> copy;
        if (step == text_step::from_hex)
            copy = bytes_from_hex(bytes, length);
        else if (bytes)
            copy.assign(bytes, bytes + length);
        if (run.kind == cipher_run::AES_ENCRYPT && copy.size() % 16 != 0) copy.resize((copy.size() + 15) & ~size_t{15}, 0);
        if (!copy.empty()) run(copy.data(), static_cast<int64_t>(copy.size()));
        result = step == text_step::to_hex ? hex_result(ctx, copy) : text_cell(ctx, copy.data(), static_cast<int64_t>(copy.size()));
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

void rc4_keyword(script_context* ctx, text_step step) {
    cipher_keyword(ctx, cipher_run{cipher_run::RC4, nullptr}, 0, step);
}

void aes_keyword(script_context* ctx, aes_keyword k) {
    bool encrypt = k == ENCRYPT_128 || k == ENCRYPT_256;
    int32_t bits = k == ENCRYPT_128 || k == DECRYPT_128 ? 128 : 256;
    cipher_run run{encrypt ? cipher_run::AES_ENCRYPT : cipher_run::AES_DECRYPT, &keyword_schedule(k)};
    cipher_keyword(ctx, run, bits, text_step::none);
}

}  // namespace

bool cipher_rc4_available() { return rc4_cipher() != nullptr; }

bool cipher_rc4_set_key(rc4_state* s, const uint8_t* key, int32_t length) {
    s->keyed = 0;
    const EVP_CIPHER* cipher = rc4_cipher();
    if (!cipher || !key || length < 1) return false;
    if (length > 256) length = 256;  // the schedule's 256 steps use no byte past these
    if (!s->stream.get()) s->stream.reset(crypto().CIPHER_CTX_new());
    EVP_CIPHER_CTX* c = ctx_of(s->stream);
    if (!c) return false;
    const plat::CryptoApi& api = crypto();
    if (api.CipherInit_ex2(c, cipher, nullptr, nullptr, 1, nullptr) != 1 ||
        api.CIPHER_CTX_set_key_length(c, length) != 1 || api.CipherInit_ex2(c, nullptr, key, nullptr, 1, nullptr) != 1)
        return false;
    s->keyed = 1;
    return true;
}

void cipher_rc4_crypt(rc4_state* s, uint8_t* buffer, int64_t length) {
    if (!s->keyed || !buffer || length <= 0) return;
    if (EVP_CIPHER_CTX* c = ctx_of(s->stream)) run_in_place(c, buffer, length);
}

int32_t cipher_aes_set_key(aes_schedule* s, const uint8_t* key, int32_t bits) {
    const plat::CryptoApi* api = plat::crypto_api_load();
    if (!api) return 1;
    const EVP_CIPHER* cipher = bits == 128   ? api->aes_128_ecb()
                               : bits == 192 ? api->aes_192_ecb()
                               : bits == 256 ? api->aes_256_ecb()
                                             : nullptr;
    if (!cipher || !key) return 1;
    if (!s->encrypt.get()) s->encrypt.reset(api->CIPHER_CTX_new());
    if (!s->decrypt.get()) s->decrypt.reset(api->CIPHER_CTX_new());
    EVP_CIPHER_CTX* e = ctx_of(s->encrypt);
    EVP_CIPHER_CTX* d = ctx_of(s->decrypt);
    if (!e || !d || api->EncryptInit_ex2(e, cipher, key, nullptr, nullptr) != 1 ||
        api->DecryptInit_ex2(d, cipher, key, nullptr, nullptr) != 1) {
        s->rounds = 0;
        return 1;
    }
    api->CIPHER_CTX_set_padding(e, 0);
    api->CIPHER_CTX_set_padding(d, 0);
    s->rounds = bits == 128 ? 10 : bits == 192 ? 12 : 14;
    return 0;
}

void cipher_aes_encrypt_block(aes_schedule* s, const uint8_t in[16], uint8_t out[16]) {
    std::memmove(out, in, 16);
    aes_buffer(s, out, 16, true);
}

void cipher_aes_decrypt_block(aes_schedule* s, const uint8_t in[16], uint8_t out[16]) {
    std::memmove(out, in, 16);
    aes_buffer(s, out, 16, false);
}

void cipher_aes_encrypt_buffer(aes_schedule* s, uint8_t* buffer, int64_t length) { aes_buffer(s, buffer, length, true); }
void cipher_aes_decrypt_buffer(aes_schedule* s, uint8_t* buffer, int64_t length) { aes_buffer(s, buffer, length, false); }

void cipher_aes_key_from_md5(aes_schedule* s, const uint8_t* phrase, int32_t length) {
    aes_key_from_digest(s, phrase, length, 128);
}

void cipher_aes_key_from_sha256(aes_schedule* s, const uint8_t* phrase, int32_t length) {
    aes_key_from_digest(s, phrase, length, 256);
}

void kw_strcryptrc4(script_context* ctx) { rc4_keyword(ctx, text_step::none); }
void kw_strencrypt(script_context* ctx) { rc4_keyword(ctx, text_step::to_hex); }
void kw_strdecrypt(script_context* ctx) { rc4_keyword(ctx, text_step::from_hex); }
void kw_strencryptaes128(script_context* ctx) { aes_keyword(ctx, ENCRYPT_128); }
void kw_strencryptaes256(script_context* ctx) { aes_keyword(ctx, ENCRYPT_256); }
void kw_strdecryptaes128(script_context* ctx) { aes_keyword(ctx, DECRYPT_128); }
void kw_strdecryptaes256(script_context* ctx) { aes_keyword(ctx, DECRYPT_256); }

void cipher_aes_zero_rounds_table(uint8_t* blocks, int64_t count, bool encrypt) {
    for (int64_t i = 0; i < count; i++) zero_rounds_block(blocks + 16 * i, encrypt);
}

void cipher_aes_zero_rounds(uint8_t* blocks, int64_t count, bool encrypt) {
    static const bool has_aes = __builtin_cpu_supports("aes");
    if (has_aes)
        zero_rounds_instructions(blocks, count, encrypt);
    else
        cipher_aes_zero_rounds_table(blocks, count, encrypt);
}
