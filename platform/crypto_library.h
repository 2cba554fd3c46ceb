// The cryptography library, loaded when the first cipher or digest needs it rather
// than linked: it binds thousands of symbols when it is mapped, which would be most of
// the start-up time of a script that never hashes or encrypts anything.
#pragma once
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace plat {

// The functions the ciphers and digests use, taken from the loaded library.
struct CryptoApi {
    decltype(&::OPENSSL_init_crypto) init_crypto;
    decltype(&::OPENSSL_cleanse) cleanse;
    decltype(&::OSSL_LIB_CTX_new) LIB_CTX_new;
    decltype(&::OSSL_LIB_CTX_free) LIB_CTX_free;
    decltype(&::OSSL_PROVIDER_load) PROVIDER_load;
    decltype(&::OSSL_PROVIDER_unload) PROVIDER_unload;
    decltype(&::EVP_CIPHER_fetch) CIPHER_fetch;
    decltype(&::EVP_CIPHER_free) CIPHER_free;
    decltype(&::EVP_CIPHER_CTX_new) CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_free) CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_set_key_length) CIPHER_CTX_set_key_length;
    decltype(&::EVP_CIPHER_CTX_set_padding) CIPHER_CTX_set_padding;
    decltype(&::EVP_CipherInit_ex2) CipherInit_ex2;
    decltype(&::EVP_CipherUpdate) CipherUpdate;
    decltype(&::EVP_EncryptInit_ex2) EncryptInit_ex2;
    decltype(&::EVP_DecryptInit_ex2) DecryptInit_ex2;
    decltype(&::EVP_aes_128_ecb) aes_128_ecb;
    decltype(&::EVP_aes_192_ecb) aes_192_ecb;
    decltype(&::EVP_aes_256_ecb) aes_256_ecb;
    decltype(&::EVP_md5) md5;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_Digest) Digest;
    decltype(&::EVP_MD_fetch) MD_fetch;
    decltype(&::EVP_MD_CTX_new) MD_CTX_new;
    decltype(&::EVP_MD_CTX_free) MD_CTX_free;
    decltype(&::EVP_DigestInit_ex2) DigestInit_ex2;
    decltype(&::EVP_DigestUpdate) DigestUpdate;
    decltype(&::EVP_DigestFinal_ex) DigestFinal_ex;
};

// Loads the library once (any thread); null when it or one of its functions is
// missing, and every cipher and digest then fails as when the library refuses.
const CryptoApi* crypto_api_load();

}  // namespace plat
