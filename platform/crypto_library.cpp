/*
 * Opens the OpenSSL crypto library at run time and collects the functions the program needs in one
 * shared table. The first call of the getter does the loading, and later calls only return its
 * outcome. None of the collected functions is called here, so setting up the library is left to
 * the users of the table.
 */
#include "platform/crypto_library.h"

#include <mutex>

#include "platform/library_symbols.h"

namespace plat {

namespace {

CryptoApi api;
// Set only when every lookup succeeded; until then api may be empty or partly filled.
bool loaded = false;

bool load_all() {
    // The fetch and provider functions below belong to the OpenSSL 3 interface, which this name
    // selects.
    void* lib = library_open("libcrypto.so.3");
    if (!lib) return false;
    bool ok = true;
    // Calling library_take before testing ok means that every name is looked up, even after a
    // miss.
    ok = library_take(lib, "OPENSSL_init_crypto", &api.init_crypto) && ok;
    ok = library_take(lib, "OPENSSL_cleanse", &api.cleanse) && ok;
    ok = library_take(lib, "OSSL_LIB_CTX_new", &api.LIB_CTX_new) && ok;
    ok = library_take(lib, "OSSL_LIB_CTX_free", &api.LIB_CTX_free) && ok;
    ok = library_take(lib, "OSSL_PROVIDER_load", &api.PROVIDER_load) && ok;
    ok = library_take(lib, "OSSL_PROVIDER_unload", &api.PROVIDER_unload) && ok;
    ok = library_take(lib, "EVP_CIPHER_fetch", &api.CIPHER_fetch) && ok;
    ok = library_take(lib, "EVP_CIPHER_free", &api.CIPHER_free) && ok;
    ok = library_take(lib, "EVP_CIPHER_CTX_new", &api.CIPHER_CTX_new) && ok;
    ok = library_take(lib, "EVP_CIPHER_CTX_free", &api.CIPHER_CTX_free) && ok;
    ok = library_take(lib, "EVP_CIPHER_CTX_set_key_length", &api.CIPHER_CTX_set_key_length) && ok;
    ok = library_take(lib, "EVP_CIPHER_CTX_set_padding", &api.CIPHER_CTX_set_padding) && ok;
    ok = library_take(lib, "EVP_CipherInit_ex2", &api.CipherInit_ex2) && ok;
    ok = library_take(lib, "EVP_CipherUpdate", &api.CipherUpdate) && ok;
    ok = library_take(lib, "EVP_EncryptInit_ex2", &api.EncryptInit_ex2) && ok;
    ok = library_take(lib, "EVP_DecryptInit_ex2", &api.DecryptInit_ex2) && ok;
    ok = library_take(lib, "EVP_aes_128_ecb", &api.aes_128_ecb) && ok;
    ok = library_take(lib, "EVP_aes_192_ecb", &api.aes_192_ecb) && ok;
    ok = library_take(lib, "EVP_aes_256_ecb", &api.aes_256_ecb) && ok;
    ok = library_take(lib, "EVP_md5", &api.md5) && ok;
    ok = library_take(lib, "EVP_sha256", &api.sha256) && ok;
    ok = library_take(lib, "EVP_Digest", &api.Digest) && ok;
    ok = library_take(lib, "EVP_MD_fetch", &api.MD_fetch) && ok;
    ok = library_take(lib, "EVP_MD_CTX_new", &api.MD_CTX_new) && ok;
    ok = library_take(lib, "EVP_MD_CTX_free", &api.MD_CTX_free) && ok;
    ok = library_take(lib, "EVP_DigestInit_ex2", &api.DigestInit_ex2) && ok;
    ok = library_take(lib, "EVP_DigestUpdate", &api.DigestUpdate) && ok;
    ok = library_take(lib, "EVP_DigestFinal_ex", &api.DigestFinal_ex) && ok;
    return ok;
}

}  // namespace

const CryptoApi* crypto_api_load() {
    static std::once_flag once;
    // The load runs once even if several threads ask together, and the others wait for its result.
    // A failure is final for the life of the process.
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

}  // namespace plat
