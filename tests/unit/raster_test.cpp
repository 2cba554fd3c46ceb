// The raster core against a plain per-pixel oracle, the depth conversions on a palette
// fixture, and the shape edge rules on small surfaces printed as text grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/raster/blit.h"
#include "platform/raster/shapes.h"
#include "platform/raster/surface.h"

using namespace plat;

namespace {

// Lets unique_ptr release surfaces through surface_destroy, so a failed ASSERT that leaves a test
// early still frees them.
struct SurfaceDeleter {
    void operator()(Surface* s) const { surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<Surface, SurfaceDeleter>;

// A palette fixture: a few exact colours, then a ramp, two equal entries (first wins).
std::vector<uint32_t> fixture_palette(int n) {
    std::vector<uint32_t> p(static_cast<size_t>(n));
    const uint32_t fixed[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x808080, 0x123456};
    // A 1-bit palette gets just black and white, since the loop stops at n. The ramp starts at
    // entry 8, whose channels are 296 % 256 = 40, 728 % 256 = 216 and 104, giving 0x28D868.
    for (int i = 0; i < n; i++)
        p[static_cast<size_t>(i)] = i < 8 ? fixed[i] : static_cast<uint32_t>((i * 37) % 256 << 16 | (i * 91) % 256 << 8 | (i * 13) % 256);
    return p;
}

// Makes a surface filled with random bytes. Depths up to 8 bits get the fixture palette with 2 to
// the power of bits entries; deeper ones get none.
SurfacePtr make(int w, int h, int bits, std::mt19937& rng) {
    std::vector<uint32_t> pal = fixture_palette(bits <= 8 ? 1 << bits : 0);
    SurfacePtr s(surface_create(w, h, bits, pal.empty() ? nullptr : pal.data(), static_cast<int32_t>(pal.size())));
    // The fill covers whole rows, stride padding included, and also bits that carry no colour,
    // such as the fourth byte of a 32-bit pixel. A blit between equal formats must carry those
    // over too.
    for (int32_t i = 0; i < s->stride * s->height; i++) s->pixels[i] = static_cast<uint8_t>(rng());
    return s;
}

// The oracle: one pixel at a time, by the documented conversion rules.
uint32_t oracle_convert(const Surface* src, const Surface* dst, uint32_t raw) {
    // Equal depths with equal palettes pass the raw value through untouched. Going by way of RGB
    // would lose the fourth byte at 32 bits and the top bit at 16, and could turn a palette index
    // into an earlier one of the same colour.
    bool same = src->bits == dst->bits &&
                (src->bits > 8 || std::equal(src->palette, src->palette + (1 << src->bits), dst->palette));
    if (same) return raw;
    uint32_t rgb;
    switch (src->bits) {
    case 1:
    case 4:
    case 8: rgb = src->palette[raw] & 0xFFFFFF; break;
    case 16: {
        uint32_t r = (raw >> 10) & 31, g = (raw >> 5) & 31, b = raw & 31;
        // Five bits widen to eight by repeating their top bits at the bottom, so 31 becomes 255
        // and 16 becomes 128 + 4 = 132.
        rgb = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
        break;
    }
    default: rgb = raw & 0xFFFFFF;
    }
    switch (dst->bits) {
    case 1:
    case 4:
    case 8: {
        // The search stops at the entries the palette really has, which may be fewer than the
        // depth can index.
        int n = std::min(dst->palette_count, 1 << dst->bits);
        int best = 0, best_d = INT32_MAX;
        for (int i = 0; i < n; i++) {
            int dr = int(rgb >> 16 & 255) - int(dst->palette[i] >> 16 & 255);
            int dg = int(rgb >> 8 & 255) - int(dst->palette[i] >> 8 & 255);
            int db = int(rgb & 255) - int(dst->palette[i] & 255);
            int d = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the first of equally near entries, so 0x808080 in the
            // fixture gives 5 and not 6.
            if (d < best_d) best_d = d, best = i;
        }
        return static_cast<uint32_t>(best);
    }
    // Narrowing drops the low three bits of each channel without rounding: red 0x0F becomes 1.
    case 16: return (rgb >> 19 & 31) << 10 | (rgb >> 11 & 31) << 5 | (rgb >> 3 & 31);
    default: return rgb;
    }
}

// Combines raw values, not colours, so on palette surfaces the operation works on the indexes. The
// default case is the exclusive or that RasterOp::invert stands for.
uint32_t oracle_op(uint32_t d, uint32_t s, RasterOp op) {
    switch (op) {
    case RasterOp::copy: return s;
    case RasterOp::and_: return d & s;
    case RasterOp::paint: return d | s;
    default: return d ^ s;
    }
}

// Applies the blit one pixel at a time. Pixels outside the clip, and pixels whose source lies
// outside the source surface, are skipped and keep their old value; nothing is shifted to make up
// for them.
void oracle_blit(Surface* dst, int x, int y, int w, int h, const Surface* src, int sx, int sy, RasterOp op) {
    RasterRect clip = surface_clip_bounds(dst);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            int dx = x + i, dy = y + j, px = sx + i, py = sy + j;
            if (dx < clip.left || dy < clip.top || dx >= clip.right || dy >= clip.bottom) continue;
            if (px < 0 || py < 0 || px >= src->width || py >= src->height) continue;
            uint32_t v = oracle_convert(src, dst, surface_get_raw(src, px, py));
            // The mask keeps the result within the depth. 32 bits needs its own case because
            // shifting a 32-bit value by 32 is undefined.
            surface_set_raw(dst, dx, dy, oracle_op(surface_get_raw(dst, dx, dy), v, op) & (dst->bits == 32 ? ~0u : (1u << dst->bits) - 1));
        }
}

// Compares raw values over the size of a, so b must be at least as large. Row padding is left out.
bool same_pixels(const Surface* a, const Surface* b) {
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (surface_get_raw(a, x, y) != surface_get_raw(b, x, y)) return false;
    return true;
}

// Prints a surface as one text line per row, with # for any raw value other than 0.
std::string grid(const Surface* s) {
    std::string out;
    for (int y = 0; y < s->height; y++) {
        for (int x = 0; x < s->width; x++) out += surface_get_raw(s, x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}

// Entry 0 is black and entry 1 white, so drawing in 0xFFFFFF sets raw 1 and shows as # in the
// grid.
SurfacePtr mono(int w, int h) {
    const uint32_t pal[2] = {0x000000, 0xFFFFFF};
    return SurfacePtr(surface_create(w, h, 1, pal, 2));
}

}  // namespace

TEST(Raster, BlitsMatchTheOracleOnEveryDepthOpAndClip) {
    // The fixed seed makes each run draw the same cases, so a failure can be repeated.
    std::mt19937 rng(1234);
    const int depths[] = {1, 4, 8, 16, 24, 32};
    const RasterOp ops[] = {RasterOp::copy, RasterOp::and_, RasterOp::paint, RasterOp::invert};
    for (int sb : depths)
        for (int db : depths)
            for (RasterOp op : ops)
                for (int round = 0; round < 3; round++) {
                    int sw = 1 + rng() % 40, sh = 1 + rng() % 20, dw = 1 + rng() % 40, dh = 1 + rng() % 20;
                    SurfacePtr src = make(sw, sh, sb, rng), dst = make(dw, dh, db, rng), ref = make(dw, dh, db, rng);
                    // make filled the two targets with different random bytes, so ref takes over
                    // those of dst before both get the same blit.
                    std::memcpy(ref->pixels, dst->pixels, static_cast<size_t>(dst->stride) * dh);
                    if (round == 2) {
                        // The edges are drawn independently, so right may lie at or left of left.
                        // The clip is then empty and nothing may be drawn.
                        RasterRect c{int(rng() % dw), int(rng() % dh), int(rng() % (dw + 1)), int(rng() % (dh + 1))};
                        surface_select_clip(dst.get(), &c);
                        surface_select_clip(ref.get(), &c);
                    }
                    // Starts run from 5 before the target to 4 past its far edge. Extents can be 0
                    // or up to 4 larger than the source, and source starts can be negative. The
                    // blit must return true even when no pixel is left to draw.
                    int x = int(rng() % (dw + 10)) - 5, y = int(rng() % (dh + 10)) - 5;
                    int w = int(rng() % (sw + 5)), h = int(rng() % (sh + 5));
                    int sx = int(rng() % (sw + 4)) - 2, sy = int(rng() % (sh + 4)) - 2;
                    ASSERT_TRUE(surface_blit(dst.get(), x, y, w, h, src.get(), sx, sy, op));
                    oracle_blit(ref.get(), x, y, w, h, src.get(), sx, sy, op);
                    ASSERT_TRUE(same_pixels(dst.get(), ref.get()))
                        << sb << " -> " << db << " op " << int(op) << " round " << round;
                }
}

TEST(Raster, BlitWithinOneSurfaceMovesBlocksIntact) {
    std::mt19937 rng(7);
    for (int bits : {8, 24, 32}) {
        SurfacePtr s = make(30, 30, bits, rng), before = make(30, 30, bits, rng);
        std::memcpy(before->pixels, s->pixels, static_cast<size_t>(s->stride) * 30);
        // Source and target overlap, with the target 3 right and 5 down. Copying from the top row
        // down would overwrite source row 5 before it is read, so the result is checked against
        // the copy taken beforehand.
        surface_blit(s.get(), 3, 5, 20, 20, s.get(), 0, 0, RasterOp::copy);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++)
                ASSERT_EQ(surface_get_raw(s.get(), x + 3, y + 5), surface_get_raw(before.get(), x, y)) << bits;
    }
}

// Streaming copies: every start within a cache line and lengths around whole lines
// copy exactly the pixels asked and nothing beside them.
TEST(Raster, StreamingRowCopiesExactly) {
    std::vector<uint32_t> src(200), dst(200);
    // The multiplier is odd, so all 200 values differ in their low 32 bits and a pixel copied from
    // the wrong place shows up.
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint32_t>(i * 2654435761u);
    // Aligned to 64 bytes, so the values 0 to 15 of at put the start on each of the 16 pixels of a
    // cache line.
    alignas(64) static uint32_t block[256];
    for (int at = 0; at < 16; at++)
        for (int n : {0, 1, 3, 15, 16, 17, 31, 32, 47, 64, 65, 100}) {
            std::fill(std::begin(block), std::end(block), 0xDEADBEEFu);
            // The source starts 7 pixels into its buffer, so source and target do not share one
            // fixed alignment.
            plat::row_copy_streaming(block + at, src.data() + 7, n);
            plat::stream_fence();
            // The whole block is checked, so a write before the start or past the end is caught by
            // the missing fill value.
            for (int i = 0; i < 256; i++) {
                uint32_t want = i >= at && i < at + n ? src[static_cast<size_t>(i - at + 7)] : 0xDEADBEEFu;
                ASSERT_EQ(block[i], want) << at << " " << n << " " << i;
            }
        }
}

// The two-place form: the second place at every offset from the first (the same
// stores where they lie a multiple of 16 bytes apart, two copies otherwise), or none.
TEST(Raster, StreamingRowCopiesToTwoPlacesExactly) {
    std::vector<uint32_t> src(200);
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint32_t>(i * 2654435761u);
    // Both blocks start on a 64-byte boundary, so the distance between the two places, modulo 16
    // bytes, depends only on apart. It is a multiple of 16 bytes when apart is a multiple of 4.
    alignas(64) static uint32_t one[256], two[256];
    for (int at = 0; at < 16; at++)
        for (int apart = -1; apart < 16; apart++)
            for (int n : {0, 1, 15, 16, 17, 47, 64, 100}) {
                std::fill(std::begin(one), std::end(one), 0xDEADBEEFu);
                std::fill(std::begin(two), std::end(two), 0xDEADBEEFu);
                // Wrapping at 16 keeps that property: at = 14 and apart = 4 give 2, which is 12
                // pixels back. With apart = -1 there is no second place, and at2, which may then
                // be negative, is not used.
                const int at2 = (at + apart) % 16;
                plat::row_copy_streaming2(one + at, apart < 0 ? nullptr : two + at2, src.data() + 7, n);
                plat::stream_fence();
                for (int i = 0; i < 256; i++) {
                    ASSERT_EQ(one[i], i >= at && i < at + n ? src[static_cast<size_t>(i - at + 7)] : 0xDEADBEEFu)
                        << at << " " << apart << " " << n << " " << i;
                    // Without a second place this is false throughout, so the whole of block two
                    // must still hold the fill value.
                    const bool in_two = apart >= 0 && i >= at2 && i < at2 + n;
                    ASSERT_EQ(two[i], in_two ? src[static_cast<size_t>(i - at2 + 7)] : 0xDEADBEEFu)
                        << at << " " << apart << " " << n << " " << i;
                }
            }
}

TEST(Raster, DepthConversionsOnThePaletteFixture) {
    std::vector<uint32_t> pal = fixture_palette(256);
    SurfacePtr p8(surface_create(4, 1, 8, pal.data(), 256));
    SurfacePtr c32(surface_create(4, 1, 32, nullptr, 0)), c24(surface_create(4, 1, 24, nullptr, 0)),
        c16(surface_create(4, 1, 16, nullptr, 0));
    // Colour to palette: exact entries, the first of two equal ones, and the nearest.
    surface_set_pixel(c32.get(), 0, 0, 0xFF0000);
    surface_set_pixel(c32.get(), 1, 0, 0x808080);
    surface_set_pixel(c32.get(), 2, 0, 0xFE0101);
    surface_set_pixel(c32.get(), 3, 0, 0x113355);
    surface_blit(p8.get(), 0, 0, 4, 1, c32.get(), 0, 0, RasterOp::copy);
    // 0xFF0000 is entry 2 exactly, and 0xFE0101 is one off in each channel, a distance of 3, so it
    // lands there too. In the same way 0x113355 goes to entry 7, 0x123456.
    EXPECT_EQ(surface_get_raw(p8.get(), 0, 0), 2u);
    EXPECT_EQ(surface_get_raw(p8.get(), 1, 0), 5u);
    EXPECT_EQ(surface_get_raw(p8.get(), 2, 0), 2u);
    EXPECT_EQ(surface_get_raw(p8.get(), 3, 0), 7u);
    // Palette to colour, 24 to 32 (fourth byte 0), 32 to 16 and 16 widened back.
    surface_blit(c24.get(), 0, 0, 4, 1, p8.get(), 0, 0, RasterOp::copy);
    EXPECT_EQ(surface_get_pixel(c24.get(), 3, 0), 0x123456u);
    // Plants a fourth byte in the target, so that the check after the blit shows it was
    // overwritten with 0 and not left standing.
    surface_set_raw(c32.get(), 0, 0, 0xAB000000u);
    surface_blit(c32.get(), 0, 0, 4, 1, c24.get(), 0, 0, RasterOp::copy);
    EXPECT_EQ(surface_get_raw(c32.get(), 0, 0), 0x00FF0000u);
    // The channels 0x0F, 0x84 and 0x21 narrow to 1, 16 and 4. Widened again they give 0x08, 0x84
    // and 0x21, so only red loses something on the way.
    surface_set_pixel(c32.get(), 1, 0, 0x0F8421);
    surface_blit(c16.get(), 0, 0, 4, 1, c32.get(), 0, 0, RasterOp::copy);
    EXPECT_EQ(surface_get_raw(c16.get(), 1, 0), (1u << 10) | (16u << 5) | 4u);
    EXPECT_EQ(surface_get_pixel(c16.get(), 1, 0), 0x088421u);  // (v << 3) | (v >> 2)
    EXPECT_EQ(rgb_from_555(0x7FFF), 0xFFFFFFu);
    // Reading outside a surface.
    EXPECT_EQ(surface_get_pixel(c16.get(), 4, 0), 0xFFFFFFFFu);
    // The answer for a pixel outside has its top byte set, which keeps it apart from white,
    // 0xFFFFFF.
    EXPECT_EQ(surface_get_pixel(c16.get(), -1, 0), 0xFFFFFFFFu);
}

TEST(Raster, SurfacesRefuseBadSizes) {
    EXPECT_EQ(surface_create(0, 5, 32, nullptr, 0), nullptr);
    EXPECT_EQ(surface_create(5, -1, 32, nullptr, 0), nullptr);
    EXPECT_EQ(surface_create(5, 5, 12, nullptr, 0), nullptr);
    EXPECT_EQ(surface_create(INT32_MAX, 1, 32, nullptr, 0), nullptr);  // the row overflows 32 bits
    EXPECT_EQ(surface_create(65536, 65536, 32, nullptr, 0), nullptr);  // past 2^31 bytes
    // Rows are padded to whole groups of 4 bytes: 3 pixels of 24 bits take 9 bytes and round up to
    // 12, and 9 pixels of 1 bit take 2 bytes and round up to 4.
    EXPECT_EQ(surface_stride(3, 24), 12);
    EXPECT_EQ(surface_stride(9, 1), 4);
}

TEST(Raster, StretchIsNearestNeighbourAndMirrors) {
    SurfacePtr src(surface_create(4, 1, 32, nullptr, 0)), dst(surface_create(8, 1, 32, nullptr, 0));
    for (int x = 0; x < 4; x++) surface_set_raw(src.get(), x, 0, static_cast<uint32_t>(x + 1));
    // Target column x takes source column x * 4 / 8, so column 5 reads source column 2, which
    // holds 3.
    surface_stretch(dst.get(), 0, 0, 8, 1, src.get(), 0, 0, 4, 1, RasterOp::copy);
    std::string got;
    for (int x = 0; x < 8; x++) got += char('0' + surface_get_raw(dst.get(), x, 0));
    EXPECT_EQ(got, "11223344");
    // A negative source width starts at the given column and reads leftwards, here 3, 2, 1, 0.
    surface_stretch(dst.get(), 0, 0, 4, 1, src.get(), 3, 0, -4, 1, RasterOp::copy);
    got.clear();
    for (int x = 0; x < 4; x++) got += char('0' + surface_get_raw(dst.get(), x, 0));
    EXPECT_EQ(got, "4321");
    // Equal extents sample every pixel once, also when shrinking by half.
    surface_stretch(dst.get(), 0, 0, 2, 1, src.get(), 0, 0, 4, 1, RasterOp::copy);
    // Halving skips pixels and does not average them: the two columns read source columns 0 and 2.
    EXPECT_EQ(surface_get_raw(dst.get(), 0, 0), 1u);
    EXPECT_EQ(surface_get_raw(dst.get(), 1, 0), 3u);
}

TEST(Raster, ShapesLeaveOutTheirRightAndBottomEdge) {
    SurfacePtr s = mono(8, 6);
    // The box from 1,1 to 6,5 covers columns 1 to 5 and rows 1 to 4. The first pair in ShapePaint
    // switches on the outline and gives its colour; the second pair does the same for the fill.
    surface_rectangle(s.get(), 1, 1, 6, 5, ShapePaint{true, 0xFFFFFF, false, 0});
    EXPECT_EQ(grid(s.get()),
              "........\n"
              ".#####..\n"
              ".#...#..\n"
              ".#...#..\n"
              ".#####..\n"
              "........\n");
    s = mono(8, 6);
    // The corners are given in reverse order, and the same pixels are covered as for the box
    // above.
    surface_rectangle(s.get(), 6, 5, 1, 1, ShapePaint{false, 0, true, 0xFFFFFF});
    EXPECT_EQ(grid(s.get()),
              "........\n"
              ".#####..\n"
              ".#####..\n"
              ".#####..\n"
              ".#####..\n"
              "........\n");
    s = mono(7, 7);
    surface_ellipse(s.get(), 0, 0, 7, 7, ShapePaint{false, 0, true, 0xFFFFFF});
    EXPECT_EQ(grid(s.get()),
              "..###..\n"
              ".#####.\n"
              "#######\n"
              "#######\n"
              "#######\n"
              ".#####.\n"
              "..###..\n");
    s = mono(6, 4);
    // The end point is not drawn, so column 5 and row 3 stay empty and lines joined end to start
    // do not draw the joint twice.
    surface_line(s.get(), 0, 0, 5, 3, 0xFFFFFF);
    EXPECT_EQ(grid(s.get()),
              "#.....\n"
              ".##...\n"
              "...##.\n"
              "......\n");
}

// The line walk pixel by pixel, unclipped but for the plot: the oracle for the walk
// that starts and ends where the line crosses the clip region.
void oracle_line(Surface* s, const RasterRect& clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    // dy is kept negative, so one error term serves both axes. The differences need 64 bits, since
    // ends at opposite limits of int32_t are about 2^32 apart.
    int64_t dx = std::llabs(x2 - x1), dy = -std::llabs(y2 - y1);
    int64_t stepx = x1 < x2 ? 1 : -1, stepy = y1 < y2 ? 1 : -1, err = dx + dy, x = x1, y = y1;
    // The test comes before the plot, so the end point is left out and a line with equal ends
    // draws nothing.
    while (x != x2 || y != y2) {
        // The clip only decides whether a pixel is plotted. The error term runs on outside it, so
        // the steps inside are those of the whole line.
        if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom)
            surface_set_raw(s, static_cast<int32_t>(x), static_cast<int32_t>(y), 1);
        // Both tests below use this one value, so a pass can step in x and y together, which makes
        // a diagonal step.
        int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x += stepx;
        if (e2 <= dx) err += dx, y += stepy;
    }
}

TEST(Raster, LinesWalkOnlyTheirStepsInsideTheClip) {
    std::mt19937 rng(7);
    RasterRect clip{3, 2, 17, 11};
    for (int round = 0; round < 4000; round++) {
        SurfacePtr got = mono(20, 14), want = mono(20, 14);
        surface_select_clip(got.get(), &clip);
        // The span gives coordinates from -30 to 89 in odd rounds and from -200 to 599 in even
        // ones.
        int32_t span = round % 2 ? 60 : 400;  // ends near the surface, and far out
        auto coord = [&] { return static_cast<int32_t>(rng() % (2 * span)) - span / 2; };
        int32_t x1 = coord(), y1 = coord(), x2 = coord(), y2 = coord();
        surface_line(got.get(), x1, y1, x2, y2, 0xFFFFFF);
        // The surface want has no clip selected; the oracle gets the same rectangle as an
        // argument.
        oracle_line(want.get(), clip, x1, y1, x2, y2);
        ASSERT_EQ(grid(got.get()), grid(want.get())) << x1 << "," << y1 << " to " << x2 << "," << y2;
    }
    // Ends at the far corners of the coordinate range take no walk of their length:
    // the 20,000-point outline would run for hours otherwise.
    SurfacePtr s = mono(20, 14);
    std::vector<int32_t> far;
    // The points run through the four corners in the order top left, top right, bottom left,
    // bottom right. INT32_MIN + 1 is -INT32_MAX, so both diagonals pass exactly through 0,0. The
    // falling one crosses the surface, the rising one touches it only at that pixel, and the level
    // edges miss it.
    for (int i = 0; i < 20000; i++) {
        far.push_back(i % 2 ? INT32_MAX : INT32_MIN + 1);
        far.push_back(i % 4 < 2 ? INT32_MIN + 1 : INT32_MAX);
    }
    surface_polygon(s.get(), far.data(), 20000, ShapePaint{true, 0xFFFFFF, false, 0});
    // The diagonal from one corner to the other crosses the surface.
    SurfacePtr want = mono(20, 14);
    // A short diagonal stands in for the full one: both cover the pixels with x equal to y inside
    // the surface.
    oracle_line(want.get(), RasterRect{0, 0, 20, 14}, -20, -20, 40, 40);
    EXPECT_EQ(grid(s.get()), grid(want.get()));
}

TEST(Raster, PolygonFillIsEvenOdd) {
    // A five-pointed star: its middle is crossed twice and stays empty.
    SurfacePtr s = mono(11, 11);
    // Pairs of x and y; the 5 passed below counts points, not numbers. Taken at pixel centres, the
    // row at y = 5.5 is crossed at about 2, 3.35, 6.65 and 8. Pixel 5 has two crossings on its
    // left and stays empty. At y = 2.5 it has one, at 4.25, and is filled.
    const int32_t star[] = {5, 0, 8, 10, 0, 4, 10, 4, 2, 10};
    surface_polygon(s.get(), star, 5, ShapePaint{false, 0, true, 0xFFFFFF});
    EXPECT_EQ(surface_get_raw(s.get(), 5, 5), 0u);
    EXPECT_EQ(surface_get_raw(s.get(), 5, 2), 1u);
    // A square covers the pixels whose centres are inside: columns 1..3, rows 1..3.
    s = mono(6, 6);
    const int32_t sq[] = {1, 1, 4, 1, 4, 4, 1, 4};
    surface_polygon(s.get(), sq, 4, ShapePaint{false, 0, true, 0xFFFFFF});
    EXPECT_EQ(grid(s.get()),
              "......\n"
              ".###..\n"
              ".###..\n"
              ".###..\n"
              "......\n"
              "......\n");
}

TEST(Raster, FloodFillStaysInsideItsClipAndArea) {
    SurfacePtr s = mono(6, 5);
    surface_rectangle(s.get(), 0, 0, 6, 5, ShapePaint{true, 0xFFFFFF, false, 0});
    // The wall in column 3 parts the inside into columns 1 to 2 and column 4. The end row 5 is
    // left out by the line, but row 4 is still drawn, so the wall has no gap.
    surface_line(s.get(), 3, 0, 3, 5, 0xFFFFFF);
    // With false the fill spreads over pixels that have the given colour, here black, and paints
    // them white. Column 4 stays black because the wall is not black.
    EXPECT_TRUE(surface_flood_fill(s.get(), 1, 1, 0x000000, false, 0xFFFFFF));
    EXPECT_EQ(grid(s.get()),
              "######\n"
              "####.#\n"
              "####.#\n"
              "####.#\n"
              "######\n");
    EXPECT_FALSE(surface_flood_fill(s.get(), 9, 1, 0x000000, false, 0xFFFFFF));  // seed outside
    // The clip covers columns 0 to 4 and rows 0 to 2. The fill from 4,1 would otherwise run down
    // to row 3, which must stay black.
    RasterRect c{0, 0, 5, 3};
    surface_select_clip(s.get(), &c);
    EXPECT_TRUE(surface_flood_fill(s.get(), 4, 1, 0xFFFFFF, true, 0xFFFFFF));  // border mode
    EXPECT_EQ(grid(s.get()),
              "######\n"
              "######\n"
              "######\n"
              "####.#\n"
              "######\n");
}

TEST(Raster, FillsCoverTheRectangleInEveryFormat) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        std::vector<uint32_t> pal = fixture_palette(bits <= 8 ? 1 << bits : 0);
        SurfacePtr s(surface_create(9, 4, bits, pal.empty() ? nullptr : pal.data(), static_cast<int32_t>(pal.size())));
        surface_fill_rect(s.get(), RasterRect{2, 1, 7, 3}, 0xFFFFFF);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 9; x++) {
                bool in = x >= 2 && x < 7 && y >= 1 && y < 3;
                // Outside the rectangle the surface must still show the colour of raw 0, which a
                // new surface holds in every pixel.
                EXPECT_EQ(surface_get_pixel(s.get(), x, y), in ? 0xFFFFFFu : surface_rgb_from_raw(s.get(), 0)) << bits;
            }
    }
    // Packed depths fill whole bytes at once: every start and end within a byte, and
    // rows of several bytes, against pixels set one at a time.
    std::mt19937 rng(3);
    for (int bits : {1, 4}) {
        SurfacePtr s(surface_create(45, 1, bits, nullptr, 0)), want(surface_create(45, 1, bits, nullptr, 0));
        for (int round = 0; round < 300; round++) {
            // x1 lies between x0 + 1 and 45, so no span is empty and the longest reaches the last
            // pixel of the row.
            int32_t x0 = static_cast<int32_t>(rng() % 45), x1 = x0 + 1 + static_cast<int32_t>(rng() % (45 - x0));
            uint32_t raw = rng() % (1u << bits);
            surface_fill_raw(s.get(), RasterRect{x0, 0, x1, 1}, raw);
            for (int32_t x = x0; x < x1; x++) surface_set_raw(want.get(), x, 0, raw);
            // The surfaces are not cleared between rounds, so a fill that spoils neighbouring
            // pixels in a shared byte is found among what earlier rounds left. The comparison
            // takes in the whole stride, so the padding must stay untouched too.
            ASSERT_EQ(std::memcmp(surface_row(s.get(), 0), surface_row(want.get(), 0), static_cast<size_t>(s->stride)), 0)
                << bits << " " << x0 << ".." << x1;
        }
    }
    SurfacePtr pat = mono(2, 2);
    surface_set_raw(pat.get(), 0, 0, 1);
    surface_set_raw(pat.get(), 1, 1, 1);
    SurfacePtr s = mono(4, 3);
    // The last two arguments shift the pattern, here by one column: pixel 0,0 takes pattern pixel
    // 1,0, which is clear, and pixel 1,0 takes the set one at 0,0.
    surface_fill_pattern(s.get(), RasterRect{0, 0, 4, 3}, pat.get(), 1, 0);
    EXPECT_EQ(grid(s.get()),
              ".#.#\n"
              "#.#.\n"
              ".#.#\n");
}

TEST(Raster, KeyMaskMarksTheKeyColour) {
    SurfacePtr src(surface_create(3, 1, 24, nullptr, 0));
    surface_set_pixel(src.get(), 1, 0, 0x00FF00);
    SurfacePtr m = mono(3, 1);
    // The mask gets 1 where the source equals the key colour and 0 elsewhere. The outer two pixels
    // were never set and are still black.
    surface_key_mask(m.get(), src.get(), 0x00FF00);
    EXPECT_EQ(grid(m.get()), ".#.\n");
}
