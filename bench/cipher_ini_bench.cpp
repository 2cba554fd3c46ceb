// AES-128 and RC4 through the cipher unit on 64 MB (compare with
// `openssl speed -evp aes-128-ecb` and `openssl speed -evp rc4`, run by
// bench/run_cipher_ini.sh in the same run), and iniget's profile lookup on a
// 1,000-key file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/cipher.h"
#include "platform/ini_file.h"

namespace {

constexpr size_t BYTES = size_t{64} << 20;

void BM_Aes128Ecb64MB(benchmark::State& state) {
    std::vector<uint8_t> data(BYTES, 0x5a);
    aes_schedule s;
    cipher_aes_key_from_md5(&s, reinterpret_cast<const uint8_t*>("phrase"), 6);
    for (auto _ : state) {
        cipher_aes_encrypt_buffer(&s, data.data(), static_cast<int64_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BYTES));
}
BENCHMARK(BM_Aes128Ecb64MB)->Unit(benchmark::kMillisecond);

void BM_Rc4_64MB(benchmark::State& state) {
    std::vector<uint8_t> data(BYTES, 0x5a);
    rc4_state s;
    cipher_rc4_set_key(&s, reinterpret_cast<const uint8_t*>("key"), 3);
    for (auto _ : state) {
        cipher_rc4_crypt(&s, data.data(), static_cast<int64_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BYTES));
}
BENCHMARK(BM_Rc4_64MB)->Unit(benchmark::kMillisecond);

// 100,000 lookups of keys spread over a 1,000-key file.
void BM_IniGet100k(benchmark::State& state) {
    char dir[] = "/tmp/lumora-ini-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = std::string(dir) + "/bench.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    for (int s = 0; s < 10; s++) {
        std::fprintf(f, "[Section%d]\r\n", s);
        for (int k = 0; k < 100; k++) std::fprintf(f, "Key%d=value of key %d\r\n", k, s * 100 + k);
    }
    std::fclose(f);
    char section[32], key[32];
    for (auto _ : state) {
        for (int i = 0; i < 100000; i++) {
            std::snprintf(section, sizeof section, "section%d", i % 10);
            std::snprintf(key, sizeof key, "KEY%d", (i * 7) % 100);
            benchmark::DoNotOptimize(plat::profile_get(path, section, key, 16383));
        }
    }
    std::remove(path.c_str());
    std::remove(dir);
}
BENCHMARK(BM_IniGet100k)->Unit(benchmark::kMillisecond);

}  // namespace
