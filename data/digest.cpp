/*
 * Hashes byte strings through OpenSSL's EVP functions and offers the results to scripts. A
 * digest_state goes through init, update and final in that order; digest_bytes and the digest
 * keywords run the sequence on a state on the stack. None of them checks init, because a state
 * without a context ignores updates and final then reports the failure with zero bytes. The
 * keywords pass on the argument texts in order, so only the joined bytes count, not where one
 * argument ends.
 */
#include "data/digest.h"

#include <cstring>

#include "data/crc32.h"
#include "data/string_common.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "platform/crypto_library.h"

namespace {

// The library's algorithm objects, fetched once: a fetch per computation would cost
// more than hashing a short text.
const EVP_MD* algorithm_md(const plat::CryptoApi& c, digest_algorithm a) {
    // All three are fetched on the first call, whichever algorithm is asked for, and kept for the
    // rest of the run; init tests the chosen one for null.
    static const EVP_MD* md5 = c.MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* sha1 = c.MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* sha256 = c.MD_fetch(nullptr, "SHA256", nullptr);
    switch (a) {
    case digest_algorithm::md5: return md5;
    case digest_algorithm::sha1: return sha1;
    default: return sha256;
    }
}

int algorithm_size(digest_algorithm a) {
    switch (a) {
    case digest_algorithm::md5: return MD5_SIZE;
    case digest_algorithm::sha1: return SHA1_SIZE;
    default: return SHA256_SIZE;
    }
}

inline EVP_MD_CTX* md(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// The loaded library, where a context made by it shows that it is loaded.
const plat::CryptoApi& crypto() { return *plat::crypto_api_load(); }

void digest_keyword(script_context* ctx, digest_algorithm algorithm) {
    int32_t n = arg_unframe(ctx);
    digest_state state;
    state.init(algorithm);
    for (int32_t i = 0; i < n; i++) {
        if (cell_is_nil(ctx->stack_top[i])) continue;
        text_view t = arg_text(ctx, &ctx->stack_top[i]);
        state.update(t.bytes, static_cast<size_t>(t.length));
    }
    // Room for the longest digest; only the algorithm's own length goes into the text, 16 bytes
    // for MD5.
    uint8_t out[SHA256_SIZE];
    state.final(out);
    arg_drop(ctx, n);
    vm_push(ctx, text_cell(ctx, out, algorithm_size(algorithm)));
}

}  // namespace

digest_state::~digest_state() {
    // Reached with a context only when final was not called, since final clears the pointer.
    if (md_ctx_) crypto().MD_CTX_free(md(md_ctx_));
}

bool digest_state::init(digest_algorithm algorithm) {
    // Set before anything can fail: final needs the size to know how many zero bytes to write.
    size_ = algorithm_size(algorithm);
    const plat::CryptoApi* c = plat::crypto_api_load();
    if (!c) return false;
    // A context left from an earlier init is used again and restarted by DigestInit_ex2.
    if (!md_ctx_) md_ctx_ = c->MD_CTX_new();
    const EVP_MD* type = algorithm_md(*c, algorithm);
    if (md_ctx_ && type && c->DigestInit_ex2(md(md_ctx_), type, nullptr) == 1) return true;
    c->MD_CTX_free(md(md_ctx_));
    md_ctx_ = nullptr;
    return false;
}

void digest_state::update(const void* bytes, size_t length) {
    if (length == 0 || !md_ctx_) return;
    crypto().DigestUpdate(md(md_ctx_), bytes, length);
}

bool digest_state::final(uint8_t* out) {
    // The context is tested first, because crypto() may be dereferenced only when the library is
    // loaded.
    bool ok = md_ctx_ && crypto().DigestFinal_ex(md(md_ctx_), out, nullptr) == 1;
    if (!ok) std::memset(out, 0, static_cast<size_t>(size_));
    // Freed after success and failure alike, so a second final gives zeros and false until init is
    // called again.
    if (md_ctx_) crypto().MD_CTX_free(md(md_ctx_));
    md_ctx_ = nullptr;
    return ok;
}

bool digest_bytes(digest_algorithm algorithm, const void* bytes, size_t length, uint8_t* out) {
    digest_state state;
    state.init(algorithm);
    state.update(bytes, length);
    return state.final(out);
}

void kw_strmd5(script_context* ctx) { digest_keyword(ctx, digest_algorithm::md5); }
void kw_strsha1(script_context* ctx) { digest_keyword(ctx, digest_algorithm::sha1); }
void kw_strsha2(script_context* ctx) { digest_keyword(ctx, digest_algorithm::sha256); }

void kw_strcrc32(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    uint32_t crc = 0;
    for (int32_t i = 0; i < n; i++) {
        if (cell_is_nil(ctx->stack_top[i])) continue;
        text_view t = arg_text(ctx, &ctx->stack_top[i]);
        // Each text continues from the CRC so far: "ab" and "c" give the CRC of "abc".
        crc = hash_crc32_update(crc, t.bytes, static_cast<size_t>(t.length));
    }
    arg_drop(ctx, n);
    // Widened from unsigned, so 0xFFFFFFFF becomes 4294967295 and not -1.
    vm_push_int(ctx, static_cast<int64_t>(crc));
}
