#include "platform/raster/mix_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/raster/blend_rows.h"
#include "platform/raster/blit.h"

namespace {

// The mix as written: each byte on its own.
void oracle_row(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k, int32_t bits) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t v = 0;
        for (int c = 0; c < 32; c += 8)
            v |= ((((a[i] >> c) & 255) * ((1u << bits) - k) + ((b[i] >> c) & 255) * k) >> bits) << c;
        out[i] = v;
    }
}

// Every pair of byte values, at every shift and weight (both ends included), in the
// AVX2 form and the other.
TEST(MixRows, EveryBytePairMatchesTheOracle) {
    const int32_t n = 65536 / 4;
    std::vector<uint32_t> a(n), b(n), out(n), want(n);
    auto* ab = reinterpret_cast<uint8_t*>(a.data());
    auto* bb = reinterpret_cast<uint8_t*>(b.data());
    for (int i = 0; i < 65536; i++) ab[i] = static_cast<uint8_t>(i), bb[i] = static_cast<uint8_t>(i >> 8);
    for (bool avx2 : {true, false}) {
        plat::blend_rows_allow_avx2(avx2);
        for (int32_t bits = 1; bits <= 8; bits++)
            for (uint32_t k = 0; k <= (1u << bits); k++) {
                oracle_row(want.data(), a.data(), b.data(), n, k, bits);
                plat::row_mix32(out.data(), a.data(), b.data(), n, k, bits);
                ASSERT_EQ(out, want) << "avx2 " << avx2 << " bits " << bits << " k " << k;
            }
    }
    plat::blend_rows_allow_avx2(true);
}

// The streaming form into one place or two: every start within a line, the second
// place at the same offset within 16 bytes or not, lengths around whole vectors;
// exactly the pixels asked are written, nothing beside them.
TEST(MixRows, StreamingIntoTwoPlacesWritesTheMixOnly) {
    std::mt19937 rng(41);
    std::vector<uint32_t> a(300), b(300), want(300), scratch(300);
    for (auto& v : a) v = rng();
    for (auto& v : b) v = rng();
    alignas(64) static uint32_t one[352], two[352];
    const std::pair<int32_t, uint32_t> weights[] = {{6, 0}, {6, 23}, {6, 64}, {8, 1}, {8, 255}, {1, 1}};
    for (bool avx2 : {true, false}) {
        plat::blend_rows_allow_avx2(avx2);
        for (int at = 0; at < 16; at++)
            for (int apart : {-1, 0, 1, 4, 7, 12})
                for (int32_t n : {0, 1, 7, 8, 15, 16, 17, 33, 100, 300})
                    for (auto [bits, k] : weights) {
                        std::fill(std::begin(one), std::end(one), 0xDEADBEEFu);
                        std::fill(std::begin(two), std::end(two), 0xDEADBEEFu);
                        const int at2 = at + (apart < 0 ? 0 : apart);
                        plat::row_mix32_streaming(one + at, apart < 0 ? nullptr : two + at2, a.data(), b.data(), n, k,
                                                  bits, scratch.data());
                        plat::stream_fence();
                        oracle_row(want.data(), a.data(), b.data(), n, k, bits);
                        for (int i = 0; i < 352; i++) {
                            const bool in_one = i >= at && i < at + n, in_two = apart >= 0 && i >= at2 && i < at2 + n;
                            ASSERT_EQ(one[i], in_one ? want[static_cast<size_t>(i - at)] : 0xDEADBEEFu)
                                << avx2 << " " << at << " " << apart << " " << n << " " << k << " " << i;
                            ASSERT_EQ(two[i], in_two ? want[static_cast<size_t>(i - at2)] : 0xDEADBEEFu)
                                << avx2 << " " << at << " " << apart << " " << n << " " << k << " " << i;
                        }
                    }
    }
    plat::blend_rows_allow_avx2(true);
}

}  // namespace
