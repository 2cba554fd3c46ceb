// Scaled blits against a plain transcription of the whole-picture algorithm: the
// averagers on the whole source, then the wanted block copied out.
#include <cmath>
#include <vector>

#include "engine/sysvars.h"
#include "engine_fixture.h"
#include "graphics/image_object.h"
#include "graphics/image_scale.h"

namespace {

// The fractional averager over the whole W x H picture of a 24-bit source, as the
// reference: spans by running sums, weights row times column, sums in doubles.
std::vector<uint32_t> oracle_fraction(const plat::Surface* s, double fx, double fy, int W, int H) {
    std::vector<uint32_t> out(size_t(W) * size_t(H), 0);
    double y0 = 0;
    // The start is carried forward by adding fy, not computed as i * fy, because the two can round
    // differently and move a truncated row number by one.
    for (int i = 0; i < H; i++, y0 += fy) {
        double y1 = y0 + fy;
        int r0 = int(std::trunc(y0)), r1 = int(std::trunc(y1));
        double wT = 1 - (y0 - r0), wB = y1 - r1;
        // A span that ends exactly on a row boundary covers nothing of row r1, so it steps back to
        // the last full row. With fy 1.5, target row 1 spans 1.5 to 3: r0 is 1, r1 goes from 3 to
        // 2, wT is 0.5 and wB becomes 1.
        if (wB == 0) r1--, wB = 1;
        double x0 = 0;
        for (int j = 0; j < W; j++, x0 += fx) {
            double x1 = x0 + fx;
            int c0 = int(std::trunc(x0)), c1 = int(std::trunc(x1));
            double wL = 1 - (x0 - c0), wR = x1 - c1;
            if (wR == 0) c1--, wR = 1;
            double sum[3] = {0, 0, 0}, t = 0;
            for (int r = r0; r <= r1; r++) {
                // Inner rows count fully, the first and last by the part covered, and a row that
                // is both takes the product of the two weights. Columns follow the same rule
                // below.
                double wr = r == r0 && r == r1 ? wT * wB : r == r0 ? wT : r == r1 ? wB : 1;
                for (int c = c0; c <= c1; c++) {
                    // Cells outside the source add neither colour nor weight, so an edge pixel is
                    // the average of the cells that exist and is not darkened.
                    if (r < 0 || c < 0 || r >= s->height || c >= s->width) continue;
                    double wc = c == c0 && c == c1 ? wL * wR : c == c0 ? wL : c == c1 ? wR : 1;
                    double w = wr * wc;
                    const uint8_t* p = plat::surface_row(s, r) + c * 3;
                    for (int k = 0; k < 3; k++) sum[k] += w * p[k];
                    t += w;
                }
            }
            // A pixel whose span missed the source keeps its initial 0, which also avoids dividing
            // by zero. Channels are truncated, not rounded, and byte 0 of a source pixel ends up
            // in the low byte.
            if (t > 0)
                out[size_t(i) * size_t(W) + size_t(j)] = uint32_t(std::trunc(sum[2] / t)) << 16 |
                                                        uint32_t(std::trunc(sum[1] / t)) << 8 | uint32_t(std::trunc(sum[0] / t));
        }
    }
    return out;
}

class ImageScaleTest : public EngineFixture {
protected:
    // Fills a new image with repeatable pseudo-random colours, so a failure shows the same pixels
    // on every run. The shift by 8 drops the low bits, which repeat quickly in this kind of
    // generator. The caller must release the returned handle.
    uint32_t noise(int w, int h, int bits) {
        uint32_t hd = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* im = image_of(hd);
        uint32_t s = 7;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) s = s * 1103515245 + 12345, plat::surface_set_pixel(im->dc, x, y, s >> 8);
        return hd;
    }
};

}  // namespace

TEST_F(ImageScaleTest, FractionalReductionMatchesTheWholePictureOracle) {
    uint32_t src = noise(61, 47, 24);
    uint32_t dst = image_create(ctx, 40, 30, 24, 0, nullptr, nullptr, nullptr, nullptr);
    // The corners are inclusive: columns -5 to 35 and rows -3 to 33 make a block of 41 x 37, of
    // which columns 0 to 35 and rows 0 to 29 lie on the 40 x 30 target.
    image_object *S = image_of(src), *D = image_of(dst);
    // The block sticks out of the target on three sides; only the visible part is made.
    image_put_scaled_onto(ctx, S, D, -5, -3, 35, 33, nullptr);
    // What the whole-picture algorithm gives for the same cut: recompute its source
    // block and scaled size.
    int e = 61, f = 47, m = 41, l = 37;
    // Integer division maps the hidden edges back to the source: 5 * 61 / 41 gives 7 columns cut
    // on the left, 3 * 47 / 37 gives 3 rows at the top, and 4 * 47 / 37 gives 5 rows at the
    // bottom, so sb is 41.
    int sl = (5 * e) / m, st = (3 * f) / l, sr = e - 1, sb = f - 1 - ((33 - 29) * f) / l;
    int sw = sr - sl + 1, sh = sb - st + 1, dw = 35 - 0 + 1, dh = 29 - 0 + 1;
    // The cut source is 54 x 39 for 36 x 30 visible pixels, so the factors are 1.5 and 1.3. The
    // whole picture becomes 40 x 36, and the visible block starts in it at TX 4, TY 2.
    int W = e * dw / sw, H = f * dh / sh, TX = dw * sl / sw, TY = dh * st / sh;
    std::vector<uint32_t> want = oracle_fraction(S->dc, double(sw) / dw, double(sh) / dh, W, H);
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            // Guards the index into want; with these sizes the largest column is 39 and the
            // largest row 31, so no pixel is skipped.
            if (TX + x >= W || TY + y >= H) continue;
            ASSERT_EQ(plat::surface_get_pixel(D->dc, x, y), want[size_t(TY + y) * size_t(W) + size_t(TX + x)]) << x << "," << y;
        }
    cell_release(cell_ref(src));
    cell_release(cell_ref(dst));
}

TEST_F(ImageScaleTest, WholeFactorsOneBitAndEmptyBlocks) {
    uint32_t src = noise(4, 2, 24);
    uint32_t dst = image_create(ctx, 2, 1, 24, 0, nullptr, nullptr, nullptr, nullptr);
    image_object *S = image_of(src), *D = image_of(dst);
    // Corners 0,0 to 1,0 are a 2 x 1 target, so each target pixel is the average of a 2 x 2 source
    // block, truncated for each channel separately.
    image_put_scaled_onto(ctx, S, D, 0, 0, 1, 0, nullptr);
    for (int j = 0; j < 2; j++) {
        uint32_t want = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            uint32_t sum = 0;
            for (int y = 0; y < 2; y++)
                for (int x = 2 * j; x < 2 * j + 2; x++) sum += (plat::surface_get_pixel(S->dc, x, y) >> sh) & 255;
            want |= (sum / 4) << sh;
        }
        EXPECT_EQ(plat::surface_get_pixel(D->dc, j, 0), want);
    }
    // Empty source or target blocks draw nothing.
    EXPECT_EQ(image_blit_scaled(ctx, D, 0, 0, 2, 1, S, 0, 0, 0, 2, plat::RasterOp::copy), 0);
    EXPECT_EQ(image_blit_scaled(ctx, D, 0, 0, 0, 1, S, 0, 0, 4, 2, plat::RasterOp::copy), 0);

    // 80 x 80 one bit, all set but one half-set 8 x 8 block: 255 and 127 after an
    // eightfold reduction.
    uint32_t bits = image_create(ctx, 80, 80, 1, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* B = image_of(bits);
    // The top left block has 4 of its 8 rows set, 32 of 64 pixels, so its average is 127.5, which
    // is truncated to 127.
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 80; x++) plat::surface_set_raw(B->dc, x, y, !(x < 8 && y < 4));
    uint32_t grey = image_create(ctx, 10, 10, 8, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* G = image_of(grey);
    image_put_scaled_onto(ctx, B, G, 0, 0, 9, 9, nullptr);
    EXPECT_EQ(plat::surface_get_raw(G->dc, 5, 5), 255u);
    EXPECT_EQ(plat::surface_get_raw(G->dc, 0, 0), 127u);
    for (uint32_t h : {src, dst, bits, grey}) cell_release(cell_ref(h));
}

TEST_F(ImageScaleTest, EnlargingAndFastModeStretch) {
    uint32_t src = noise(10, 10, 8);
    uint32_t a = image_create(ctx, 20, 20, 24, 0, nullptr, nullptr, nullptr, nullptr);
    uint32_t b = image_create(ctx, 20, 20, 24, 0, nullptr, nullptr, nullptr, nullptr);
    // The put takes the last column and row, 19, while the stretch takes the size, 20. Both
    // describe the same target, and doubling must give exactly what the plain stretch gives, with
    // no averaging.
    image_put_scaled_onto(ctx, image_of(src), image_of(a), 0, 0, 19, 19, nullptr);
    plat::surface_stretch(image_of(b)->dc, 0, 0, 20, 20, image_of(src)->dc, 0, 0, 10, 10, plat::RasterOp::copy);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++)
            ASSERT_EQ(plat::surface_get_pixel(image_of(a)->dc, x, y), plat::surface_get_pixel(image_of(b)->dc, x, y));
    for (uint32_t h : {src, a, b}) cell_release(cell_ref(h));
}
