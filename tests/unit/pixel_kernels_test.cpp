// Grey, invert, tint and the unsharp mask: the shipped row kernels against plain
// per-pixel transcriptions of the arithmetic, on random images, sizes and parameters;
// and the keywords' argument forms.
#include <cmath>
#include <random>
#include <vector>

#include "engine/number_text.h"
#include "engine_fixture.h"
#include "graphics/image_object.h"
#include "graphics/image_process.h"
#include "graphics/pixel_kernels.h"
#include "platform/raster/surface.h"

namespace {

// ---- the oracles ----

uint8_t oracle_channel(int32_t mode, int64_t p, int64_t v, int64_t c, int64_t g) {
    // At 100 percent the old value drops out; otherwise it is mixed in. g is the weighted grey, at
    // most 25500. Greyscale at 50 with v 200, c 255 and g 12450 gives (6225 + 10000) / 100 = 162.
    // The products need 64 bits, as percent 300000 can take them past 10^12. Percents outside 0 to
    // 100 can leave the byte range, and the cast then keeps the low eight bits.
    switch (mode) {
    case PROCESS_GREYSCALE: return static_cast<uint8_t>(p == 100 ? c * g / 25500 : (p * g * c / 25500 + v * (100 - p)) / 100);
    case PROCESS_INVERT: return static_cast<uint8_t>(p == 100 ? (255 - v) * c / 255 : (v * (100 - p) + p * (255 - v) * c / 255) / 100);
    default: return static_cast<uint8_t>(p == 100 ? v * c / 255 : (v * (100 - p) + p * v * c / 255) / 100);
    }
}

// Bytes lie in the order blue, green, red. The grey is taken from all three before the first
// write, because the channels are overwritten in place; the fourth byte is not touched.
void oracle_process(uint8_t* px, const process_params& p) {
    int64_t r = px[2], g = px[1], b = px[0];
    int64_t grey = 30 * r + 59 * g + 11 * b;
    px[2] = oracle_channel(p.mode, p.percent, r, p.red, grey);
    px[1] = oracle_channel(p.mode, p.percent, g, p.green, grey);
    px[0] = oracle_channel(p.mode, p.percent, b, p.blue, grey);
}

// Sigma is the radius without its sign plus 1, and the taps reach about two sigma to each side:
// radius 5 gives sigma 6, ceil(11.5) = 12 taps a side and 25 in all. The halves mirror each other,
// so only k from 1 up is computed.
std::vector<double> oracle_kernel(double radius) {
    double sigma = std::fabs(radius) + 1;
    int32_t n = 2 * static_cast<int32_t>(std::ceil(2 * sigma - 0.5)) + 1;
    if (n < 1) n = 1;
    int32_t h = n / 2;
    std::vector<double> t(static_cast<size_t>(n));
    for (int32_t k = 1; k <= n - 1 - h; k++) {
        double s = 0;
        // A side tap sums the Gaussian over its own pixel, from k - 0.5 to k + 0.5 in 50 steps,
        // and samples beyond two sigma add nothing. With sigma 6 the last tap, k = 12, spans 11.5
        // to 12.5, so about half its samples count.
        for (int32_t i = 1; i <= 50; i++) {
            double x = k - 0.5 + 0.02 * i;
            if (x <= 2 * sigma) s += std::exp(-(x * x) / (2 * sigma * sigma));
        }
        t[static_cast<size_t>(h + k)] = t[static_cast<size_t>(h - k)] = s * 0.02;
    }
    double c = 0;
    for (int32_t i = 0; i <= 50; i++) {
        double x = -0.5 + 0.02 * i;
        c += std::exp(-(x * x) / (2 * sigma * sigma));
    }
    t[static_cast<size_t>(h)] = c / 51;
    double total = 0;
    for (double v : t) total += v;
    for (double& v : t) v /= total;
    return t;
}

// One line of RGB triples convolved, the line ends normalised.
void oracle_convolve(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int32_t L, const std::vector<double>& t) {
    int32_t n = static_cast<int32_t>(t.size()), h = n / 2;
    for (int32_t i = 0; i < L; i++)
        for (int32_t c = 0; c < 3; c++) {
            double s = 0;
            // Where the whole window fits, the taps already add up to 1 and no division is made.
            // Sums are never negative, so adding 0.5 and truncating rounds to nearest.
            if (L >= n && i >= h && i <= L - 1 - h) {
                for (int32_t j = 0; j < n; j++) s += t[static_cast<size_t>(j)] * in[static_cast<size_t>(3 * (i - h + j) + c)];
                out[static_cast<size_t>(3 * i + c)] = static_cast<uint8_t>(static_cast<int32_t>(s + 0.5));
            } else {
                // Near an end, or on a line shorter than the kernel, taps that fall outside are
                // left out and the sum is divided by the weight that remains. A line of one pixel
                // uses the centre tap alone and gives the pixel back.
                double w = 0;
                for (int32_t j = 0; j < L; j++) {
                    if (std::abs(j - i) > h) continue;
                    s += t[static_cast<size_t>(j - i + h)] * in[static_cast<size_t>(3 * j + c)];
                    w += t[static_cast<size_t>(j - i + h)];
                }
                out[static_cast<size_t>(3 * i + c)] = static_cast<uint8_t>(static_cast<int32_t>(s / w + 0.5));
            }
        }
}

bool direct(const plat::Surface* s) { return s->bits == 24 || s->bits == 32; }

// R, G, B of a pixel: memory for 24 and 32 bits, GetPixel otherwise.
void read_rgb(const plat::Surface* s, int32_t x, int32_t y, uint8_t* rgb) {
    if (direct(s)) {
        const uint8_t* p = plat::surface_row(s, y) + x * (s->bits / 8);
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        return;
    }
    uint32_t c = plat::surface_get_pixel(s, x, y);
    rgb[0] = (c >> 16) & 255, rgb[1] = (c >> 8) & 255, rgb[2] = c & 255;
}
void write_rgb(plat::Surface* s, int32_t x, int32_t y, const uint8_t* rgb) {
    if (direct(s)) {
        uint8_t* p = plat::surface_row(s, y) + x * (s->bits / 8);
        p[2] = rgb[0], p[1] = rgb[1], p[0] = rgb[2];
        return;
    }
    plat::surface_set_pixel(s, x, y, uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2]);
}

// The unsharp mask as written: a blur image of the same format, a row pass, a column
// pass, then the combination pixel by pixel.
void oracle_unsharp(plat::Surface* S, double a, double radius, double threshold) {
    int32_t W = S->width, H = S->height;
    // Only a radius of exactly 0 leaves the image alone, though its kernel would have 5 taps; a
    // negative radius blurs like its absolute value.
    if (W <= 0 || H <= 0 || radius == 0) return;
    std::vector<double> t = oracle_kernel(radius);
    // Between the two passes each value is rounded to a byte and, at 16 bits or fewer, to a colour
    // the format can hold. Keeping wider intermediate values would give other bytes than the ones
    // expected here.
    plat::Surface* blur = plat::surface_create(W, H, S->bits, S->palette, S->palette_count);
    std::vector<uint8_t> in(static_cast<size_t>(3 * std::max(W, H))), out(in.size());
    for (int32_t y = 0; y < H; y++) {
        for (int32_t x = 0; x < W; x++) read_rgb(S, x, y, &in[static_cast<size_t>(3 * x)]);
        oracle_convolve(in, out, W, t);
        for (int32_t x = 0; x < W; x++) write_rgb(blur, x, y, &out[static_cast<size_t>(3 * x)]);
    }
    for (int32_t x = 0; x < W; x++) {
        for (int32_t y = 0; y < H; y++) read_rgb(blur, x, y, &in[static_cast<size_t>(3 * y)]);
        oracle_convolve(in, out, H, t);
        for (int32_t y = 0; y < H; y++) write_rgb(blur, x, y, &out[static_cast<size_t>(3 * y)]);
    }
    int64_t t3 = static_cast<int64_t>(threshold * 3);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            uint8_t p[3], b[3], o[3];
            read_rgb(S, x, y, p);
            read_rgb(blur, x, y, b);
            int32_t d[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
            // Compares squared RGB distances. Threshold 10 gives t3 = 30: a difference of (10, 10,
            // 10) makes 300, less than 900, and is dropped, while (20, 20, 20) makes 1200 and is
            // sharpened. A threshold of 0.3 truncates to t3 = 0, which turns the test off.
            if (t3 > 0 && (d[0] || d[1] || d[2]) && d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < t3 * t3)
                d[0] = d[1] = d[2] = 0;
            for (int32_t c = 0; c < 3; c++) {
                double v = std::trunc(a * d[c] + p[c]);
                o[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            // An unchanged pixel is not written, because on a palettised surface storing the same
            // colour again might pick another index and change the bytes.
            if (o[0] != p[0] || o[1] != p[1] || o[2] != p[2]) write_rgb(S, x, y, o);
        }
    plat::surface_destroy(blur);
}

// ---- fixtures ----

class PixelTest : public EngineFixture {
protected:
    void TearDown() override {
        for (uint32_t h : handles) cell_release(cell_ref(h));
        EngineFixture::TearDown();
    }
    // The fixture holds this reference until TearDown, so the returned pointer stays good after a
    // keyword call has used up the extra one from arg().
    image_object* make(int32_t w, int32_t h, int32_t bits, const uint32_t* palette = nullptr, int32_t count = 0) {
        uint32_t hw = image_create(ctx, w, h, bits, count, palette, nullptr, nullptr, nullptr);
        handles.push_back(hw);
        return image_of(hw);
    }
    // A cell naming an image, with a reference of its own (a call takes it).
    static value_cell arg(image_object* im) {
        cell_addref(cell_ref(im->handle));
        return cell_ref(im->handle);
    }
    // Fills whole rows by stride, so the fourth bytes and any row padding are random too, and a
    // comparison through bytes_of notices a kernel that changes them.
    static void fill_random(plat::Surface* s, std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int64_t i = 0; i < int64_t{s->stride} * s->height; i++) s->pixels[i] = static_cast<uint8_t>(byte(rng));
    }
    static std::vector<uint8_t> bytes_of(const plat::Surface* s) {
        return {s->pixels, s->pixels + static_cast<ptrdiff_t>(s->stride) * s->height};
    }
    static void restore(plat::Surface* s, const std::vector<uint8_t>& b) { std::memcpy(s->pixels, b.data(), b.size()); }
    static uint32_t px(image_object* im, int32_t x, int32_t y) { return plat::surface_get_pixel(im->dc, x, y); }
    std::vector<uint32_t> handles;
};

}  // namespace

TEST_F(PixelTest, ProcessMatchesThePerPixelFormulas) {
    std::mt19937 rng(116);
    struct size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {7, 3}, {33, 5}, {640, 200}};
    // 100 has its own formula and comes twice, each time with a new random colour and image; 150
    // and -40 can push results out of the byte range, and 300000 overflows 32-bit products.
    const int32_t percents[] = {100, 0, 50, 73, 100, 150, -40, 300000};
    for (const auto& sz : sizes)
        for (int32_t mode = 1; mode <= 3; mode++)
            for (int32_t p : percents) {
                image_object* im = make(sz.w, sz.h, 32);
                fill_random(im->dc, rng);
                uint32_t c = rng() & 0xFFFFFF;
                if (rng() % 3 == 0) c = 0xFFFFFF;
                process_params pp{mode, p, (c >> 16) & 255, (c >> 8) & 255, c & 255};
                std::vector<uint8_t> want = bytes_of(im->dc);
                for (int32_t y = 0; y < sz.h; y++)
                    for (int32_t x = 0; x < sz.w; x++) oracle_process(want.data() + y * im->dc->stride + 4 * x, pp);
                process_pixels_32(im->dc->pixels, im->dc->stride, sz.w, sz.h, pp);
                EXPECT_EQ(bytes_of(im->dc), want) << sz.w << "x" << sz.h << " mode " << mode << " percent " << p;
            }
}

TEST_F(PixelTest, ProcessKeywordCases) {
    image_object* im = make(2, 1, 32);
    auto set = [&](uint32_t c0, uint32_t c1) {
        plat::surface_set_pixel(im->dc, 0, 0, c0);
        plat::surface_set_pixel(im->dc, 1, 0, c1);
    };
    set(0xC86432, 0x123456);  // (200, 100, 50): grey 12450, 255 x 12450 / 25500 = 124
    EXPECT_EQ(call(kw_imageprocess, {arg(im), S("greyscale")}), 0);
    EXPECT_EQ(px(im, 0, 0), 0x7C7C7Cu);
    set(0xC86432, 0x123456);
    call(kw_imageprocess, {arg(im), S("tint"), I(100), I(0xFF0000)});
    EXPECT_EQ(px(im, 0, 0), 0xC80000u);
    EXPECT_EQ(px(im, 1, 0), 0x120000u);
    set(0xC86432, 0x00FF01);
    // At 50 percent a value and its inverse weigh the same, so every channel comes to 50 x 255 /
    // 100 = 127: for 200 it is (10000 + 2750) / 100.
    call(kw_imageprocess, {arg(im), S("invert"), I(50)});
    EXPECT_EQ(px(im, 0, 0), 0x7F7F7Fu);
    EXPECT_EQ(px(im, 1, 0), 0x7F7F7Fu);
    // Plain inversion takes the fourth bytes too; inversion toward white leaves them.
    set(0x000000, 0x000000);
    call(kw_imageprocess, {arg(im), S("invert")});
    EXPECT_EQ(im->dc->pixels[3], 0xFF);
    EXPECT_EQ(px(im, 0, 0), 0xFFFFFFu);
    call(kw_imageprocess, {arg(im), S("invert"), I(100), I(0xFFFFFF)});
    EXPECT_EQ(im->dc->pixels[3], 0xFF);
    EXPECT_EQ(px(im, 0, 0), 0u);
    // An unknown mode changes nothing; one argument stays as the result.
    call(kw_imageprocess, {arg(im), S("sepia"), I(10), I(20)});
    EXPECT_EQ(px(im, 0, 0), 0u);
    EXPECT_EQ(call(kw_imageprocess, {I(7)}), 1);
    expect_int(ctx->stack_top[0], 7);
    vm_pop(ctx);
    EXPECT_EQ(call(kw_imageprocess, {I(0), S("invert")}), 0);

    // An 8-bit image is inverted by its indices and stays 8-bit.
    uint32_t pal[4] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    image_object* p8 = make(3, 1, 8, pal, 4);
    // The index itself is inverted, even past the four palette entries: 255 - 1 = 254 and 255 -
    // 250 = 5.
    p8->dc->pixels[0] = 1, p8->dc->pixels[1] = 250;
    call(kw_imageprocess, {arg(p8), S("invert")});
    EXPECT_EQ(p8->dc->pixels[0], 254);
    EXPECT_EQ(p8->dc->pixels[1], 5);
    EXPECT_EQ(image_header_bits(p8), 8);
    // Other modes go through a 32-bit copy and back to the nearest palette colour.
    p8->dc->pixels[0] = 1;
    call(kw_imageprocess, {arg(p8), S("tint"), I(100), I(0)});
    EXPECT_EQ(p8->dc->pixels[0], 0);

    // Empty images change nothing and do not fail.
    image_object* empty = make(0, 5, 32);
    call(kw_imageprocess, {arg(empty), S("greyscale"), I(50)});
    call(kw_imageunsharp, {arg(empty), D(80), D(3)});
}

TEST_F(PixelTest, KernelTaps) {
    EXPECT_EQ(unsharp_kernel_length(5), 25);  // sigma 6
    EXPECT_EQ(unsharp_kernel_length(-5), 25);
    EXPECT_EQ(unsharp_kernel_length(0), 5);
    for (double r : {0.25, 1.0, 5.0, 12.5}) {
        std::vector<double> want = oracle_kernel(r);
        std::vector<double> got(static_cast<size_t>(unsharp_kernel_length(r)));
        ASSERT_EQ(got.size(), want.size());
        unsharp_kernel(r, got.data(), static_cast<int32_t>(got.size()));
        // The taps are compared as exact doubles, with no tolerance, so a kernel that adds its
        // samples in another order can fail here although the formula is the same.
        EXPECT_EQ(got, want) << r;
        EXPECT_EQ(got.front(), got.back());
    }
}

TEST_F(PixelTest, UnsharpMatchesThePlainTranscription) {
    std::mt19937 rng(2116);
    // Radius 5 means 25 taps: a side of 3 never holds a whole window, a side of 25 holds one only
    // at pixel 12, and the larger images have long runs of them. The 8, 16 and 4-bit cases go
    // through the pixel calls instead of direct memory.
    struct unsharp_case {
        int32_t w, h, bits;
        double amount, radius, threshold;
    } cases[] = {
        {1, 1, 32, 0.5, 5, 0},      {3, 40, 24, 1.5, 5, 0},    {40, 3, 32, 0.5, 2.5, 0},
        {25, 25, 24, 2.0, 5, 10},   {26, 30, 32, 0.8, 1, 4},   {120, 90, 24, 0.5, 5, 0},
        {401, 300, 32, 1.0, 5, 3},  {300, 401, 24, 3.0, 0.3, 0}, {64, 48, 32, -0.7, -2, 0},
        {17, 13, 8, 0.9, 2, 0},     {19, 11, 16, 1.2, 3, 2},   {9, 9, 4, 0.5, 1, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> pal(256);
        // The low two bits of red, green and blue carry the low six bits of the index, so entries
        // that differ there cannot share a colour, which would make the match back to an index
        // ambiguous. Index 27 gives 3, 2 and 1.
        for (uint32_t i = 0; i < 256; i++) pal[i] = (rng() & 0xFCFCFC) | (i & 3) << 16 | (i >> 2 & 3) << 8 | (i >> 4 & 3);
        image_object* im = make(c.w, c.h, c.bits, pal.data(), c.bits <= 8 ? 1 << c.bits : 0);
        fill_random(im->dc, rng);
        // Smooth areas and edges as well as noise.
        for (int32_t y = 0; y < c.h / 2; y++)
            for (int32_t x = 0; x < c.w / 2; x++) plat::surface_set_pixel(im->dc, x, y, (x * 4 + y) < 30 ? 0x808080 : 0xF0F0F0);
        std::vector<uint8_t> start = bytes_of(im->dc);
        oracle_unsharp(im->dc, c.amount, c.radius, c.threshold);
        std::vector<uint8_t> want = bytes_of(im->dc);
        restore(im->dc, start);
        image_unsharp(im, c.amount, c.radius, c.threshold);
        EXPECT_EQ(bytes_of(im->dc), want) << c.w << "x" << c.h << "x" << c.bits << " r " << c.radius;
        // Guards against a pass in which neither side did anything. A single pixel is exempt: its
        // blur equals itself, so the difference is 0 and nothing changes.
        if (c.w * c.h > 1) {
            EXPECT_NE(want, start) << c.w << "x" << c.h;
        }
    }
}

TEST_F(PixelTest, UnsharpKeywordCases) {
    // Uniform images and a radius of 0 stay as they are.
    image_object* flat = make(30, 20, 24);
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 30; x++) plat::surface_set_pixel(flat->dc, x, y, 0x336699);
    std::vector<uint8_t> before = bytes_of(flat->dc);
    // The taps add up to 1, so the blur of a uniform image rounds back to the same colour, and
    // even 300 percent of a zero difference changes nothing.
    EXPECT_EQ(call(kw_imageunsharp, {arg(flat), D(300), D(7)}), 0);
    EXPECT_EQ(bytes_of(flat->dc), before);

    image_object* im = make(9, 1, 32);
    for (int32_t x = 0; x < 9; x++) plat::surface_set_pixel(im->dc, x, 0, x < 4 ? 0x404040 : 0xC0C0C0);
    before = bytes_of(im->dc);
    call(kw_imageunsharp, {arg(im), D(100), I(0)});
    EXPECT_EQ(bytes_of(im->dc), before);
    // The threshold holds pixels within its distance of the blur: 100 (a distance of
    // 300) keeps every pixel here, 0 sharpens the edge.
    call(kw_imageunsharp, {arg(im), D(100), D(1), D(100)});
    EXPECT_EQ(bytes_of(im->dc), before);
    call(kw_imageunsharp, {arg(im), D(100), D(1)});
    // The edge lies between pixels 3 and 4. The blur lifts pixel 3 above 0x40 and lowers pixel 4
    // below 0xC0, so adding the difference darkens the dark side and brightens the light one.
    EXPECT_LT(px(im, 3, 0) & 255, 0x40u);
    EXPECT_GT(px(im, 4, 0) & 255, 0xC0u);
    // Defaults (50 %, radius 5) and leftover arguments.
    restore(im->dc, before);
    call(kw_imageunsharp, {arg(im)});
    std::vector<uint8_t> defaults = bytes_of(im->dc);
    restore(im->dc, before);
    image_unsharp(im, 0.5, 5, 0);
    EXPECT_EQ(bytes_of(im->dc), defaults);
    EXPECT_EQ(call(kw_imageunsharp, {arg(im), D(50), D(5), D(0), I(1), I(2)}), 0);
    // Not an image: the arguments go, nothing else happens.
    EXPECT_EQ(call(kw_imageunsharp, {I(0), D(50)}), 0);
    // NaN is unequal to everything, 0 included, so the rule for a radius of 0 does not cover it.
    // Only the result count is checked, not the pixels.
    EXPECT_EQ(call(kw_imageunsharp, {arg(im), D(50), D(NAN)}), 0);
}
