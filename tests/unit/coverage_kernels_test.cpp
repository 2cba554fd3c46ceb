#include "platform/raster/coverage_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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
