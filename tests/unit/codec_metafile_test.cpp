// Metafile pictures: the small EMF and WMF fixtures played at a new size, the record
// checks that refuse damaged files before a library sees them, and the reader.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/file_device.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "image_file_fixture.h"
#include "graphics/codec_io.h"
#include "graphics/codec_metafile.h"
#include "graphics/draw_fill.h"
#include "graphics/image_attributes.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"

namespace {


bytes fixture(const std::string& name) {
    std::ifstream f(std::string(LUMORA_FIXTURES) + "/metafile/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), {});
}

// A picture of w x h pixels, top row first, filled with one colour.
struct picture {
    int32_t w, h;
    std::vector<uint32_t> px;
    picture(int32_t w_, int32_t h_, uint32_t fill) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, fill) {}
    plat::PixelTarget target() { return {reinterpret_cast<uint8_t*>(px.data()), w * 4, w, h}; }
    uint32_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
};

constexpr uint32_t BACKGROUND = 0x123456;

class MetafileTest : public ImageFileFixture {};

// Each fixture at 200 x 100: a point inside the shape has its colour, points outside
// keep the background. The pictures are 100 x 100 (the ellipse EMF 100 x 50) units,
// stretched over the whole target.
TEST_F(MetafileTest, PlaysShapesStretchedOverTheTarget) {
    struct shape {
        const char* file;
        int32_t in_x, in_y;
        uint32_t colour;
        int32_t out_x, out_y;
    };
    const shape shapes[] = {
        {"rect.emf", 100, 50, 0xFF0000, 30, 10},    {"rect.wmf", 100, 50, 0xFF0000, 30, 10},
        {"ellipse.emf", 100, 50, 0x00FF00, 3, 3},   {"ellipse.wmf", 100, 50, 0x00FF00, 3, 3},
        {"polygon.emf", 100, 90, 0x0000FF, 10, 10}, {"polygon.wmf", 100, 90, 0x0000FF, 10, 10},
    };
    testing::internal::CaptureStderr();
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.file);
        bytes b = fixture(s.file);
        ASSERT_FALSE(b.empty());
        EXPECT_NE(metafile_check(b.data(), b.size()).kind, metafile_kind::none);
        picture p(200, 100, BACKGROUND);
        ASSERT_TRUE(metafile_play_pixels(b.data(), b.size(), p.target()));
        EXPECT_EQ(p.at(s.in_x, s.in_y), s.colour);
        EXPECT_EQ(p.at(s.out_x, s.out_y), BACKGROUND);
        EXPECT_EQ(p.at(199, 0), BACKGROUND);
    }
    // A 2 x 1 bitmap stretched over the picture: red on the left, blue on the right.
    for (const char* file : {"bitmap.emf", "bitmap.wmf"}) {
        SCOPED_TRACE(file);
        bytes b = fixture(file);
        picture p(200, 100, BACKGROUND);
        ASSERT_TRUE(metafile_play_pixels(b.data(), b.size(), p.target()));
        EXPECT_EQ(p.at(2, 50), 0xFF0000u);
        EXPECT_EQ(p.at(197, 50), 0x0000FFu);
        EXPECT_EQ(p.at(2, 2), 0xFF0000u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The rectangle runs over the middle 60 % of each side.
    bytes b = fixture("rect.emf");
    picture p(200, 100, BACKGROUND);
    ASSERT_TRUE(metafile_play_pixels(b.data(), b.size(), p.target()));
    EXPECT_EQ(p.at(45, 25), 0xFF0000u);
    EXPECT_EQ(p.at(155, 75), 0xFF0000u);
    EXPECT_EQ(p.at(35, 50), BACKGROUND);
    EXPECT_EQ(p.at(165, 50), BACKGROUND);
}

void put32(bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; i++) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Damaged files: each is refused by the checks, nothing is drawn, nothing is printed,
// and the reader gives the result of a file it cannot read.
TEST_F(MetafileTest, RefusesDamagedSizes) {
    bytes emf = fixture("rect.emf"), wmf = fixture("rect.wmf"), plain = fixture("ellipse.wmf"),
          poly = fixture("polygon.emf");
    const size_t emf_first = 108;            // the first record after the header
    const size_t wmf_first = 22 + 18;        // after the placeable and the metafile header
    struct damage {
        const char* what;
        bytes b;
    };
    std::vector<damage> cases;
    auto emf_with = [&](const char* what, auto change) {
        bytes b = emf;
        change(b);
        cases.push_back({what, b});
    };
    emf_with("emf record size 0", [&](bytes& b) { put32(b, emf_first + 4, 0); });
    emf_with("emf record size 4", [&](bytes& b) { put32(b, emf_first + 4, 4); });
    emf_with("emf record size not a multiple of 4", [&](bytes& b) { put32(b, emf_first + 4, 26); });
    emf_with("emf record past the end", [&](bytes& b) { put32(b, emf_first + 4, 0x10000); });
    emf_with("emf total size past the end", [&](bytes& b) { put32(b, 48, static_cast<uint32_t>(b.size() + 4)); });
    emf_with("emf header size past the total", [&](bytes& b) { put32(b, 4, static_cast<uint32_t>(b.size() + 8)); });
    emf_with("emf header size below its fields", [&](bytes& b) { put32(b, 4, 40); });
    emf_with("emf description outside the header", [&](bytes& b) { put32(b, 64, 40), put32(b, 68, 88); });
    emf_with("emf truncated", [&](bytes& b) { b.resize(b.size() - 20); });
    emf_with("emf without an end record", [&](bytes& b) {
        b.resize(b.size() - 20);
        put32(b, 48, static_cast<uint32_t>(b.size()));
    });
    {
        bytes b = poly;
        put32(b, emf_first + 24 + 12 + 12 + 24, 1000);  // after a brush and two selections
        cases.push_back({"emf polygon count past its record", b});
    }
    {
        // The bitmap's height says 9 rows where the bits hold one.
        bytes b = fixture("bitmap.emf");
        put32(b, emf_first + 80 + 8, 9);
        cases.push_back({"emf bitmap larger than its bits", b});
        b = fixture("bitmap.wmf");
        put32(b, wmf_first + 20 + 6 + 22 + 8, 9);  // after the window origin and extent
        cases.push_back({"wmf bitmap larger than its bits", b});
        // A stretched blit of 11 parameters names no bitmap; the player would read one
        // past the record.
        b = fixture("rect.wmf");
        size_t rect = b.size() - 6 - 14;
        ASSERT_EQ(le16(b.data() + rect + 4), 0x041B);
        bytes blit = {14, 0, 0, 0, 0x41, 0x0B};
        blit.resize(28, 0xFF);
        b.erase(b.begin() + static_cast<ptrdiff_t>(rect), b.begin() + static_cast<ptrdiff_t>(rect) + 14);
        b.insert(b.begin() + static_cast<ptrdiff_t>(rect), blit.begin(), blit.end());
        put32(b, 22 + 6, static_cast<uint32_t>((b.size() - 22) / 2));
        put32(b, 22 + 12, 14);
        cases.push_back({"wmf blit without its bitmap", b});
    }
    auto wmf_with = [&](const char* what, const bytes& base, auto change) {
        bytes b = base;
        change(b);
        cases.push_back({what, b});
    };
    wmf_with("wmf record size 0", wmf, [&](bytes& b) { put32(b, wmf_first, 0); });
    wmf_with("wmf record past the end", wmf, [&](bytes& b) { put32(b, wmf_first, 0x8000); });
    wmf_with("wmf size past the end", wmf, [&](bytes& b) { put32(b, 22 + 6, static_cast<uint32_t>(b.size())); });
    wmf_with("wmf largest record past the file", wmf, [&](bytes& b) { put32(b, 22 + 12, 0x40000000); });
    wmf_with("wmf record larger than the largest", wmf, [&](bytes& b) { put32(b, 22 + 12, 4); });
    wmf_with("wmf truncated", wmf, [&](bytes& b) { b.resize(b.size() - 8); });
    wmf_with("wmf header size not 9", plain, [&](bytes& b) { b[2] = 10; });
    wmf_with("wmf without an end record", plain, [&](bytes& b) {
        b.resize(b.size() - 6);
        put32(b, 6, static_cast<uint32_t>(b.size() / 2));
    });
    {
        // The triangle is the last record before the end; 100 points would reach past it.
        bytes b = fixture("polygon.wmf");
        size_t at = b.size() - 6 - 2 * 10;  // the polygon record: 3 + 1 + 6 words
        ASSERT_EQ(le16(b.data() + at + 4), 0x0324);
        b[at + 6] = 100;
        cases.push_back({"wmf polygon count past its record", b});
    }
    {
        // An end record before the last: the players go on past it, so the damaged
        // polygon after it must still be found.
        bytes b = fixture("polygon.wmf");
        size_t at = b.size() - 6 - 2 * 10;
        b[at + 6] = 100;
        const bytes end_record = {3, 0, 0, 0, 0, 0};
        b.insert(b.begin() + static_cast<ptrdiff_t>(wmf_first), end_record.begin(), end_record.end());
        put32(b, 22 + 6, static_cast<uint32_t>((b.size() - 22) / 2));
        cases.push_back({"wmf end record before a damaged record", b});
        b = poly;
        put32(b, emf_first + 24 + 12 + 12 + 24, 1000);
        bytes eof(20, 0);
        put32(eof, 0, 14);
        put32(eof, 4, 20);
        put32(eof, 16, 20);
        b.insert(b.begin() + static_cast<ptrdiff_t>(emf_first), eof.begin(), eof.end());
        put32(b, 48, static_cast<uint32_t>(b.size()));
        cases.push_back({"emf end record before a damaged record", b});
    }

    testing::internal::CaptureStderr();
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        EXPECT_EQ(metafile_check(d.b.data(), d.b.size()).kind, metafile_kind::none);
        picture p(40, 20, BACKGROUND);
        EXPECT_FALSE(metafile_play_pixels(d.b.data(), d.b.size(), p.target()));
        EXPECT_EQ(p.at(20, 10), BACKGROUND);
        // Damage that leaves the first bytes a metafile's reaches the metafile reader,
        // which refuses it quietly; other bytes are another format's to refuse.
        uint32_t size = 0;
        if (image_sniff(d.b.data(), static_cast<int32_t>(std::min<size_t>(d.b.size(), 64)), &size) !=
            image_format::metafile)
            continue;
        value_cell r = read(d.b);
        EXPECT_TRUE(cell_is_int(r) && cell_int64(r) == 0);
        cell_release(r);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The reader keeps the file's bytes in a metafile object that a 0 x 0 image carries;
// resizing plays them over the image's transparent colour at any size.
TEST_F(MetafileTest, ReaderKeepsBytesAndResizeReplays) {
    bytes b = fixture("ellipse.wmf");
    value_cell cell = read(b);
    image_object* im = image_of_cell(cell);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_width(im), 0);
    EXPECT_EQ(image_header_height(im), 0);
    int32_t length = 0;
    const uint8_t* kept = obj_bytes(cell_ref(im->metafile), &length);
    ASSERT_EQ(length, static_cast<int32_t>(b.size()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), kept));
    EXPECT_EQ(obj_kind_name(OBJ_METAFILE), std::string("METAFILE"));

    im->text.transparent_colour = 0x0000FF;
    for (auto [w, h] : {std::pair{60, 40}, std::pair{300, 150}}) {
        image_resize(ctx, &cell, w, h, 0);
        im = image_of_cell(cell);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(image_header_width(im), w);
        EXPECT_EQ(image_header_height(im), h);
        EXPECT_EQ(plat::surface_get_pixel(im->dc, w / 2, h / 2), 0x00FF00u);
        EXPECT_EQ(plat::surface_get_pixel(im->dc, 1, 1), 0x0000FFu);
        EXPECT_NE(im->metafile, NIL_HANDLE);  // still carried: the next size replays it
    }
    // At 8 bits (the grey ramp) the picture is played through a 32-bit copy.
    im->text.transparent_colour = 0xFFFFFF;
    image_resize(ctx, &cell, 50, 50, 8);
    im = image_of_cell(cell);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_bits(im), 8);
    EXPECT_EQ(plat::surface_get_pixel(im->dc, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(plat::surface_get_pixel(im->dc, 25, 25), 0x555555u);  // green's nearest grey
    cell_release(cell);
}

// With var_imagecompressed set the bytes are the image's inline data, and a new size
// only becomes the recorded size.
TEST_F(MetafileTest, KeptCompressedHoldsInlineBytes) {
    cell_store(&ctx->sysvars[SV_imagecompressed], cell_from_int32(1));
    bytes b = fixture("rect.emf");
    value_cell cell = read(b);
    image_object* im = image_of_cell(cell);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(le32(im->header + 16), IMAGE_COMPRESSION_METAFILE);
    EXPECT_EQ(image_header_size_image(im), b.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), im->pixels));
    image_resize(ctx, &cell, 120, 80, 0);
    EXPECT_EQ(image_of_cell(cell), im);
    EXPECT_EQ(image_header_width(im), 120);
    EXPECT_EQ(image_header_height(im), 80);
    EXPECT_EQ(im->text.box_width, 120);

    // The bytes play into a new image of a given size.
    uint32_t h = metafile_image_from_bytes(ctx, im->pixels, image_header_size_image(im), 100, 100, 0xFFFFFF);
    image_object* shown = image_of(h);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(plat::surface_get_pixel(shown->dc, 50, 50), 0xFF0000u);
    EXPECT_EQ(plat::surface_get_pixel(shown->dc, 5, 5), 0xFFFFFFu);
    cell_release(cell_ref(h));
    cell_release(cell);
    bytes bad = b;
    put32(bad, 108 + 4, 0);
    value_cell r = read(bad);
    EXPECT_TRUE(cell_is_int(r) && cell_int64(r) == 0);
}

// When a library cannot be loaded, every metafile plays nothing. The loading happens
// once per process, so the check runs in a fresh one.
TEST(MetafileLibrary, MissingLibraryPlaysNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("LUMORA_TEST_SVG_LIBRARY", "liblumora-no-such-library.so.0", 1);
            bool nothing = true;
            for (const char* file : {"rect.emf", "rect.wmf"}) {
                bytes b = fixture(file);
                picture p(20, 10, BACKGROUND);
                if (b.empty() || metafile_play_pixels(b.data(), b.size(), p.target()) || p.at(10, 5) != BACKGROUND)
                    nothing = false;
            }
            std::_Exit(nothing ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
