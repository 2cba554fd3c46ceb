// Message digests (MD5, SHA-1, SHA-256) with an incremental interface, computed by
// OpenSSL's libcrypto, and the keywords that hash texts.
#pragma once
#include <cstddef>
#include <cstdint>

struct script_context;

inline constexpr int MD5_SIZE = 16;
inline constexpr int SHA1_SIZE = 20;
inline constexpr int SHA256_SIZE = 32;

enum class digest_algorithm { md5, sha1, sha256 };

// One digest computation, owned by its caller (usually on the stack). Init starts
// it, update adds bytes (any number of calls), final writes the digest and ends it.
class digest_state {
public:
    digest_state() = default;
    ~digest_state();
    digest_state(const digest_state&) = delete;
    digest_state& operator=(const digest_state&) = delete;

    // False when the library could not start the computation (out of memory).
    bool init(digest_algorithm algorithm);
    // A zero length returns at once; the pointer is then not used and may be null.
    void update(const void* bytes, size_t length);
    // Writes the digest (digest_size bytes); the state is then used up. Without a
    // successful init it writes zero bytes and returns false.
    bool final(uint8_t* out);
    int digest_size() const { return size_; }

private:
    void* md_ctx_ = nullptr;
    int size_ = 0;
};

// The same under each algorithm's own names.
struct md5_state {
    digest_state d;
};
struct sha1_state {
    digest_state d;
};
struct sha256_state {
    digest_state d;
};
inline void hash_md5_init(md5_state* s) { s->d.init(digest_algorithm::md5); }
inline void hash_md5_update(md5_state* s, const void* bytes, size_t length) { s->d.update(bytes, length); }
inline void hash_md5_final(md5_state* s, uint8_t out[MD5_SIZE]) { s->d.final(out); }
inline void hash_sha1_init(sha1_state* s) { s->d.init(digest_algorithm::sha1); }
inline void hash_sha1_update(sha1_state* s, const void* bytes, size_t length) { s->d.update(bytes, length); }
inline void hash_sha1_final(sha1_state* s, uint8_t out[SHA1_SIZE]) { s->d.final(out); }
inline void hash_sha256_init(sha256_state* s) { s->d.init(digest_algorithm::sha256); }
inline void hash_sha256_update(sha256_state* s, const void* bytes, size_t length) { s->d.update(bytes, length); }
inline void hash_sha256_final(sha256_state* s, uint8_t out[SHA256_SIZE]) { s->d.final(out); }

// One-shot digest of a byte string into out (the algorithm's size).
bool digest_bytes(digest_algorithm algorithm, const void* bytes, size_t length, uint8_t* out);

// Keywords: the digest (raw bytes as a text) or the CRC-32 (a non-negative integer)
// of all arguments' texts, joined first argument first; nil adds nothing.
void kw_strmd5(script_context* ctx);
void kw_strsha1(script_context* ctx);
void kw_strsha2(script_context* ctx);
void kw_strcrc32(script_context* ctx);
