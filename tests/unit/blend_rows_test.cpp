#include "platform/raster/blend_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "blend_oracle.h"

namespace {

// Both kernels, in their AVX2 and SSE2 forms, over rows of every length up to a few
// vectors and a long one, with and without a key-colour mask at odd bit offsets.
TEST(BlendRows, MatchTheOracleBitForBit) {
    std::mt19937 rng(23);
    for (bool avx2 : {true, false}) {
        plat::blend_rows_allow_avx2(avx2);
        for (bool opacity : {false, true}) {
            for (int32_t f : {0, 1, 2, 127, 128, 253, 254}) {
                if (!opacity && f == 0) continue;  // no filter is a copy, not a blend
                for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1000}) {
                    for (bool with_mask : {false, true}) {
                        std::vector<uint8_t> src(static_cast<size_t>(n) * 4 + 4), dst(src.size());
                        for (auto& v : src) v = static_cast<uint8_t>(rng());
                        for (auto& v : dst) v = static_cast<uint8_t>(rng());
                        // Fully clear, fully opaque and nearly so among the opacities.
                        for (int32_t p = 0; p < n; p += 3) src[static_cast<size_t>(p) * 4 + 3] = "\x00\xff\x01\xfe"[p % 4];
                        int32_t first = static_cast<int32_t>(rng() % 8);
                        std::vector<uint8_t> mask(static_cast<size_t>(n + 16) / 8 + 1);
                        for (auto& v : mask) v = static_cast<uint8_t>(rng());
                        plat::MaskRow m{with_mask ? mask.data() : nullptr, first};
                        std::vector<uint8_t> want = dst;
                        blend_oracle_row(want.data(), src.data(), n, f, opacity, m.bits, first);
                        if (opacity) plat::row_blend_opacity32(dst.data(), src.data(), n, f, m);
                        else plat::row_blend_filter32(dst.data(), src.data(), n, f, m);
                        ASSERT_EQ(dst, want) << "avx2 " << avx2 << " opacity " << opacity << " filter " << f
                                             << " n " << n << " mask " << with_mask;
                    }
                }
            }
        }
    }
    plat::blend_rows_allow_avx2(true);
}

}  // namespace
