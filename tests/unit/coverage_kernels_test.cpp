#include "platform/raster/coverage_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/raster/blend_rows.h"
#include "platform/raster/shape_spans.h"
#include "blend_oracle.h"

namespace {

// Plain transcriptions of the kernels' arithmetic.
void reduce_oracle(uint8_t* out, const uint8_t* band, int32_t stride, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t count = 0;
        for (int r = 0; r < 8; r++)
            for (int b = 0; b < 8; b++) count += (band[r * stride + i] >> b) & 1;
        out[i] = static_cast<uint8_t>((count * 255) >> 6);
    }
}

void blend_oracle(uint8_t* dst, const uint8_t* src, int32_t n, int32_t f) { blend_oracle_row(dst, src, n, f, true); }

TEST(CoverageKernels, ReduceMatchesOracle) {
    std::mt19937 rng(7);
    for (int32_t n : {1, 7, 8, 9, 63, 200, 1025}) {
        int32_t stride = (n + 7) / 8 * 8;
        std::vector<uint8_t> band(static_cast<size_t>(stride) * 8);
        for (auto& b : band) b = static_cast<uint8_t>(rng());
        for (int32_t i = 0; i < stride; i++) band[static_cast<size_t>(i)] = 0xFF;  // full pixels too
        std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        plat::row_coverage_reduce(a.data(), band.data(), stride, n);
        reduce_oracle(b.data(), band.data(), stride, n);
        EXPECT_EQ(a, b) << n;
    }
    // 64 samples give 255, 32 give 127.
    std::vector<uint8_t> band(64, 0xFF), out(1);
    plat::row_coverage_reduce(out.data(), band.data(), 8, 1);
    EXPECT_EQ(out[0], 255);
    for (int r = 0; r < 8; r++) band[static_cast<size_t>(r) * 8] = 0x0F;
    plat::row_coverage_reduce(out.data(), band.data(), 8, 1);
    EXPECT_EQ(out[0], 127);
}

TEST(CoverageKernels, BlendMatchesOracle) {
    std::mt19937 rng(11);
    for (int32_t f : {0, 1, 128, 254}) {
        for (int32_t n : {1, 5, 256, 257, 1000}) {
            std::vector<uint8_t> src(static_cast<size_t>(n) * 4), dst(src.size());
            for (auto& v : src) v = static_cast<uint8_t>(rng());
            for (auto& v : dst) v = static_cast<uint8_t>(rng());
            for (int32_t p = 0; p < n; p += 3) src[static_cast<size_t>(p) * 4 + 3] = p % 2 ? 255 : 0;
            std::vector<uint8_t> want = dst;
            blend_oracle(want.data(), src.data(), n, f);
            plat::row_blend_alpha32(dst.data(), src.data(), n, f);
            EXPECT_EQ(dst, want) << f << " " << n;
        }
    }
}

// A source of one colour whose fourth byte is the coverage: each colour byte becomes
// (t * (256 - w) + s * w) >> 8 with w the coverage through the filter (256 for a full
// one without a filter); the fourth byte of a 32-bit target stays.
TEST(CoverageKernels, BlendColourMatchesOracle) {
    std::mt19937 rng(17);
    const uint32_t colour = 0xC85028;
    for (bool avx2 : {true, false}) {
        plat::blend_rows_allow_avx2(avx2);
        for (int32_t step : {4, 3})
            for (int32_t f : {0, 1, 128, 254, 255})
                for (int32_t n : {1, 2, 3, 6, 7, 8, 9, 13, 33, 260}) {
                    std::vector<uint8_t> cov(static_cast<size_t>(n)), dst(static_cast<size_t>(n) * step);
                    // Runs of none and of full coverage, whole groups of eight and parts.
                    for (int32_t i = 0; i < n; i++) {
                        int32_t part = (i / 5) % 4;
                        cov[static_cast<size_t>(i)] = part == 0 ? 0 : part == 1 ? 255 : static_cast<uint8_t>(rng());
                    }
                    if (n > 16) std::fill(cov.begin() + 8, cov.begin() + 16, 255);
                    for (auto& v : dst) v = static_cast<uint8_t>(rng());
                    std::vector<uint8_t> want = dst;
                    for (int32_t i = 0; i < n; i++) {
                        uint32_t a = cov[static_cast<size_t>(i)];
                        uint32_t w = f != 0 ? (a * static_cast<uint32_t>(255 - f)) >> 8 : (a == 255 ? 256 : a);
                        for (int c = 0; c < 3; c++) {
                            uint8_t& t = want[static_cast<size_t>(i) * step + c];
                            t = static_cast<uint8_t>((t * (256 - w) + ((colour >> (8 * c)) & 255) * w) >> 8);
                        }
                    }
                    plat::row_blend_colour(dst.data(), step, cov.data(), n, colour, f);
                    EXPECT_EQ(dst, want) << "avx2 " << avx2 << " step " << step << " filter " << f << " n " << n;
                }
        // The fill of full pixels is the blend of full coverage without a filter.
        for (int32_t n : {1, 7, 8, 9, 33, 260}) {
            std::vector<uint8_t> dst(static_cast<size_t>(n) * 4), cov(static_cast<size_t>(n), 255);
            for (auto& v : dst) v = static_cast<uint8_t>(rng());
            std::vector<uint8_t> want = dst;
            plat::row_blend_colour(want.data(), 4, cov.data(), n, colour, 0);
            plat::row_fill_colour32(dst.data(), n, colour);
            EXPECT_EQ(dst, want) << "fill, avx2 " << avx2 << " n " << n;
        }
    }
    plat::blend_rows_allow_avx2(true);
}

// Coverage of whole shapes at eight samples a pixel.
TEST(CoverageKernels, ShapeCoverage) {
    // A filled rectangle from (10, 10) to (20, 20) covers columns and rows 10 to 19.
    plat::ShapeSpec rect{};
    rect.kind = plat::ShapeKind::rect;
    rect.fill = true;
    rect.left = 80, rect.top = 80, rect.right = 160, rect.bottom = 160;
    std::vector<uint8_t> cov(11 * 11);
    plat::shape_coverage(rect, 10, 10, 11, 11, cov.data(), 11, false);
    EXPECT_EQ(cov[0], 255);
    EXPECT_EQ(cov[9 * 11 + 9], 255);
    EXPECT_EQ(cov[10], 0);
    EXPECT_EQ(cov[10 * 11], 0);
    // An outline one sample wide: 8 samples a pixel give 31.
    rect.fill = false;
    rect.pen = 1;
    plat::shape_coverage(rect, 10, 10, 11, 11, cov.data(), 11, false);
    EXPECT_EQ(cov[5], 31);
    EXPECT_EQ(cov[5 * 11 + 5], 0);
    // A huge ellipse seen through a small window costs only the window.
    plat::ShapeSpec e{};
    e.kind = plat::ShapeKind::ellipse;
    e.fill = true;
    e.left = -(int64_t{1} << 34), e.top = -(int64_t{1} << 34), e.right = int64_t{1} << 34, e.bottom = int64_t{1} << 34;
    std::vector<uint8_t> win(16 * 16);
    plat::shape_coverage(e, 0, 0, 16, 16, win.data(), 16, false);
    for (uint8_t v : win) EXPECT_EQ(v, 255);
}

}  // namespace
