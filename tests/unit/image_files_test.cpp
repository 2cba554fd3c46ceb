// The image file readers and writers on small hand-made files, the format test, and
// the bounds every reader keeps on damaged input.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/array.h"
#include "engine/array_record.h"
#include "engine/files/file_device.h"
#include "image_file_fixture.h"
#include "graphics/codec_bmp.h"
#include "graphics/codec_gif.h"
#include "graphics/codec_ico.h"
#include "graphics/codec_io.h"
#include "graphics/codec_pic.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"

namespace {


void add16(bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void add32(bytes& b, uint32_t v) { add16(b, v & 0xFFFF), add16(b, v >> 16); }

class ImageFilesTest : public ImageFileFixture {
protected:
    bytes write_bmp(uint32_t h) {
        value_cell f = file_create(ctx, path.c_str());
        codec_bmp_write(f, image_of(h));
        file_close(f);
        return file_bytes();
    }
    static uint32_t pixel(value_cell c, int x, int y) { return plat::surface_get_pixel(image_of_cell(c)->dc, x, y); }
};

bytes bmp(int32_t w, int32_t h, int bits, uint32_t header_size = 40, uint32_t offset = 0, int palette = -1) {
    bytes b = {'B', 'M'};
    int64_t stride = plat::surface_stride(w, bits);
    int pal = palette >= 0 ? palette : bits <= 8 ? 1 << bits : 0;
    uint32_t off = offset ? offset : 14 + header_size + pal * (header_size == 12 ? 3 : 4);
    add32(b, uint32_t(off + stride * (h < 0 ? -h : h)));
    add32(b, 0);
    add32(b, off);
    add32(b, header_size);
    if (header_size == 12) add16(b, uint32_t(w)), add16(b, uint32_t(h)), add16(b, 1), add16(b, uint32_t(bits));
    else add32(b, uint32_t(w)), add32(b, uint32_t(h)), add16(b, 1), add16(b, uint32_t(bits));
    while (b.size() < 14 + header_size) b.push_back(0);
    for (int i = 0; i < pal; i++) {
        if (header_size == 12) b.insert(b.end(), 3, uint8_t(i));
        else add32(b, uint32_t(i * 0x010101));
    }
    while (b.size() < off) b.push_back(0);
    for (int64_t i = 0; i < stride * (h < 0 ? -h : h); i++) b.push_back(uint8_t(i * 7 + 1));
    return b;
}

}  // namespace

TEST_F(ImageFilesTest, FormatTestLooksAtContentOnly) {
    struct row {
        bytes b;
        image_format want;
    };
    bytes rle4 = bmp(2, 2, 4);
    rle4[30] = 2;  // compression: run-length
    bytes wmf(64, 0);
    add32(wmf, 0);
    wmf = bytes(64, 0);
    const uint8_t placeable[] = {0xD7, 0xCD, 0xC6, 0x9A};
    std::memcpy(wmf.data(), placeable, 4);
    wmf[22] = 1, wmf[24] = 9, wmf[28] = 0xE8, wmf[29] = 0x03;  // type 1, header 9, 1000 words
    std::vector<row> rows = {
        {{0, 0, 1, 0}, image_format::ico},          {{0, 0, 2, 0}, image_format::ico},
        {{0, 0, 3, 0}, image_format::jpeg},         {bmp(2, 2, 24), image_format::bmp},
        {rle4, image_format::jpeg},                 {{0x34, 0x12}, image_format::pic},
        {{'G', 'I', 'F', '8', '9', 'a'}, image_format::gif}, {{'M', 'M', 0, 42}, image_format::tiff},
        {{'I', 'I', 42, 0}, image_format::tiff},    {{0x89, 'P', 'N', 'G', 13, 10}, image_format::png},
        {bmp(2, 2, 24, 12), image_format::bmp},     {{'B', 'Z'}, image_format::jpeg},
    };
    for (const row& r : rows)
        EXPECT_EQ(image_sniff(r.b.data(), int32_t(r.b.size()), nullptr), r.want) << int(r.b[0]);
    uint32_t size = 0;
    EXPECT_EQ(image_sniff(wmf.data(), 64, &size), image_format::metafile);
    EXPECT_EQ(size, 22u + 2000u);
    // A file shorter than the sniffed bytes is read from its start.
    expect_int(read({0x34, 0x12}), 0);
}

TEST_F(ImageFilesTest, BmpSavesAsStoredAndReloads) {
    uint32_t h = image_create(ctx, 3, 2, 24, 0, nullptr, nullptr, nullptr, nullptr);
    plat::surface_set_pixel(image_of(h)->dc, 2, 0, 0x123456);
    bytes b = write_bmp(h);
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(le32(&b[2]), 78u);
    EXPECT_EQ(le32(&b[10]), 54u);
    value_cell back = read(b);
    EXPECT_EQ(pixel(back, 2, 0), 0x123456u);
    cell_release(back);
    cell_release(cell_ref(h));

    uint32_t h8 = image_create(ctx, 5, 3, 8, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(le32(&write_bmp(h8)[10]), 1078u);
    cell_release(cell_ref(h8));

    uint32_t ha = image_create(ctx, 2, 2, -32, 0, nullptr, nullptr, nullptr, nullptr);
    bytes ba = write_bmp(ha);
    EXPECT_EQ(le32(&ba[10]), 122u);
    value_cell a = read(ba);
    EXPECT_TRUE(image_of_cell(a)->four_channels);
    cell_release(a);
    cell_release(cell_ref(ha));
}

TEST_F(ImageFilesTest, BmpVariantsAndDamage) {
    // A top-down file loads with its top row on top.
    bytes td = bmp(1, -2, 24, 40, 0);
    value_cell t = read(td);
    ASSERT_NE(image_of_cell(t), nullptr);
    EXPECT_EQ(image_header_height(image_of_cell(t)), 2);
    EXPECT_EQ(pixel(t, 0, 0), 0x0F0801u);  // the first stored row
    cell_release(t);
    // The pixel offset is honoured; headers longer than 124 bytes are passed over.
    value_cell o = read(bmp(1, 1, 24, 40, 100));
    EXPECT_EQ(pixel(o, 0, 0), 0x0F0801u);
    cell_release(o);
    bytes big_header = bmp(1, 1, 24, 200);
    value_cell big = read(big_header);
    EXPECT_EQ(pixel(big, 0, 0), 0x0F0801u);
    value_cell core = read(bmp(1, 1, 24, 12));
    EXPECT_EQ(pixel(core, 0, 0), 0x0F0801u);
    cell_release(core);
    cell_release(big);
    // A 4-bit file whose colours-used field is 3 still has 16 entries.
    bytes p4 = bmp(2, 1, 4);
    p4[46] = 3;
    value_cell q = read(p4);
    EXPECT_EQ(image_of_cell(q)->palette_count, 16);
    cell_release(q);
    // An offset past the end, a size no file of these bytes could hold, and a bit
    // count that cannot be made give nothing.
    bytes far = bmp(1, 1, 24);
    put_le32(&far[10], 1u << 30);
    expect_int(read(far), 0);
    bytes huge = bmp(1, 1, 24);
    put_le32(&huge[18], 40000), put_le32(&huge[22], 40000);
    expect_int(read(huge), 0);
    expect_int(read(bmp(1, 1, 7)), 0);
    // A cut file keeps its missing rows zero.
    bytes cut = bmp(2, 4, 24);
    cut.resize(cut.size() - 10);
    value_cell c = read(cut);
    ASSERT_NE(image_of_cell(c), nullptr);
    EXPECT_EQ(pixel(c, 1, 0), 0u);
    cell_release(c);
}

namespace {

// A GIF of one w x h image whose pixels are all written as literal codes after clears.
bytes gif_file(int w, int h, const std::vector<uint8_t>& px, bool interlaced, int transparent, int delay,
               int images = 1, std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}) {
    bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    add16(b, uint32_t(w)), add16(b, uint32_t(h));
    int n = 1;
    while ((1 << n) < int(colours.size())) n++;
    b.push_back(uint8_t(0x80 | (n - 1))), b.push_back(0), b.push_back(0);
    for (int i = 0; i < 1 << n; i++) {
        uint32_t c = i < int(colours.size()) ? colours[size_t(i)] : 0;
        b.push_back(uint8_t(c >> 16)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c));
    }
    for (int k = 0; k < images; k++) {
        if (transparent >= 0 || delay >= 0) {
            b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(transparent >= 0 ? 1 : 0)});
            add16(b, uint32_t(delay < 0 ? 0 : delay));
            b.push_back(uint8_t(transparent < 0 ? 0 : transparent));
            b.push_back(0);
        }
        b.push_back(',');
        add16(b, uint32_t(k)), add16(b, 0), add16(b, uint32_t(w)), add16(b, uint32_t(h));
        b.push_back(interlaced ? 0x40 : 0);
        // Code size 8 (9-bit codes): clear before every pixel keeps the width fixed.
        b.push_back(8);
        bytes data;
        uint64_t acc = 0;
        int bits = 0;
        auto put = [&](uint32_t code) {
            acc |= uint64_t(code) << bits;
            bits += 9;
            while (bits >= 8) data.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
        };
        for (uint8_t p : px) put(256), put(p);
        put(257);
        if (bits) data.push_back(uint8_t(acc));
        for (size_t i = 0; i < data.size(); i += 255) {
            size_t len = std::min<size_t>(255, data.size() - i);
            b.push_back(uint8_t(len));
            b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + len));
        }
        b.push_back(0);
    }
    b.push_back(';');
    return b;
}

}  // namespace

TEST_F(ImageFilesTest, GifFramesDelaysMasksAndInterlace) {
    value_cell one = read(gif_file(2, 1, {1, 2}, false, -1, -1));
    ASSERT_NE(image_of_cell(one), nullptr);
    EXPECT_EQ(pixel(one, 0, 0), 0x00FF00u);
    EXPECT_EQ(pixel(one, 1, 0), 0x0000FFu);
    cell_release(one);

    value_cell three = read(gif_file(1, 1, {0}, false, -1, 2, 3));
    array_object* a = obj_record<array_object>(three, OBJ_ARRAY);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 3);
    value_cell* f2 = array_find(&three, cell_from_int32(2));
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(image_of_cell(*f2)->frame_delay, 85899264u);
    EXPECT_EQ(image_of_cell(*f2)->text.offset_x, 2);
    cell_release(three);
    EXPECT_EQ(gif_frame_delay(0), 0x08888888u);
    EXPECT_EQ(gif_frame_delay(100), uint64_t{1} << 32);

    // Ten rows, interlaced: decoded in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::vector<uint8_t> px = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
    value_cell il = read(gif_file(1, 10, px, true, -1, -1));
    const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    const uint32_t colour[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int k = 0; k < 10; k++) EXPECT_EQ(pixel(il, 0, order[k]), colour[px[size_t(k)]]) << k;
    cell_release(il);

    value_cell tr = read(gif_file(3, 1, {2, 1, 2}, false, 2, -1));
    image_object* im = image_of_cell(tr);
    ASSERT_TRUE(im->mask_bitmap);
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 0, 0), 1u);
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 1, 0), 0u);
    cell_release(tr);

    // Black and white: one bit a pixel; white then black is turned around.
    value_cell bw = read(gif_file(2, 1, {0, 1}, false, 0, -1, 1, {0xFFFFFF, 0}));
    im = image_of_cell(bw);
    EXPECT_EQ(image_header_bits(im), 1);
    EXPECT_EQ(pixel(bw, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 0, 0), 1u);
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 1, 0), 0u);
    cell_release(bw);
    value_cell red = read(gif_file(2, 1, {0, 1}, false, -1, -1, 1, {0xFF0000, 0xFFFFFF}));
    EXPECT_EQ(image_header_bits(image_of_cell(red)), 8);
    cell_release(red);
}

TEST_F(ImageFilesTest, GifWriterPacksDistinctColoursAndRoundTrips) {
    uint32_t palette[256] = {};
    for (int i = 0; i < 256; i++) palette[i] = uint32_t(i % 5) * 0x101010;
    std::vector<uint8_t> px(300 * 7);
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t((i * 31 / 7) % 256);
    value_cell f = file_create(ctx, path.c_str());
    ASSERT_TRUE(codec_gif_write(f, px.data(), 300, 7, palette, 256));
    file_close(f);
    bytes b = file_bytes();
    EXPECT_EQ(b[10], 0xF2);  // n = 3
    EXPECT_EQ(b[13 + 8 * 3 + 10], 3);  // minimum code size
    value_cell back = read(b);
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 300; x++)
            ASSERT_EQ(pixel(back, x, y), palette[px[size_t(y * 300 + x)]]) << x << "," << y;
    cell_release(back);
    // Long runs fill the table and clear it again.
    std::vector<uint8_t> noise(200 * 200);
    uint32_t s = 1;
    for (auto& v : noise) s = s * 1103515245 + 12345, v = uint8_t(s >> 24);
    uint32_t grey[256];
    for (int i = 0; i < 256; i++) grey[i] = uint32_t(i) * 0x010101;
    f = file_create(ctx, path.c_str());
    codec_gif_write(f, noise.data(), 200, 200, grey, 256);
    file_close(f);
    back = read(file_bytes());
    for (int k = 0; k < 200 * 200; k += 97) ASSERT_EQ(pixel(back, k % 200, k / 200), grey[noise[size_t(k)]]);
    cell_release(back);
    // No pixels: nothing is written.
    f = file_create(ctx, path.c_str());
    EXPECT_FALSE(codec_gif_write(f, px.data(), 0, 5, palette, 2));
    file_close(f);
}

namespace {

// A GIF89a screen with a four-colour table and no images yet.
bytes gif_head(int w, int h) {
    bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    add16(b, uint32_t(w)), add16(b, uint32_t(h));
    b.insert(b.end(), {0x81, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF});
    return b;
}

// One image of w x h with code size 2 whose LZW data is `data`, in sub-blocks.
void gif_image(bytes& b, int w, int h, const bytes& data) {
    b.push_back(',');
    add16(b, 0), add16(b, 0), add16(b, uint32_t(w)), add16(b, uint32_t(h));
    b.push_back(0), b.push_back(2);
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t len = std::min<size_t>(255, data.size() - i);
        b.push_back(uint8_t(len));
        b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + len));
    }
    b.push_back(0);
}

}  // namespace

TEST_F(ImageFilesTest, GifImagesAreBoundByWhatTheirDataCanFill) {
    // The densest stream there is: after the first code, every code is the next free
    // one, so the j-th code stands for j pixels (colour 1) at the decoder's widths.
    bytes data;
    uint64_t acc = 0;
    int nbits = 0, size = 3, next = 6, limit = 8;
    int64_t pixels = 0;
    auto put = [&](int code) {
        acc |= uint64_t(code) << nbits;
        nbits += size;
        while (nbits >= 8) data.push_back(uint8_t(acc)), acc >>= 8, nbits -= 8;
    };
    put(4);
    for (int j = 1; j <= 700; j++) {
        put(j == 1 ? 1 : next);
        pixels += j;
        if (j >= 2) {
            next++;
            if (next >= limit && limit < 4096) size++, limit <<= 1;
        }
    }
    if (nbits) data.push_back(uint8_t(acc));
    const int w = 1000, h = int(pixels / w);
    bytes full = gif_head(w, h);
    gif_image(full, w, h, data);
    full.push_back(';');
    value_cell c = read(full);
    ASSERT_NE(image_of_cell(c), nullptr);
    EXPECT_EQ(pixel(c, w - 1, h - 1), 0xFF0000u);
    cell_release(c);

    // A few bytes cannot fill 65535 x 65535 pixels: no image is made.
    bytes huge = gif_head(65535, 65535);
    gif_image(huge, 65535, 65535, {0x0C, 0x05});
    huge.push_back(';');
    expect_int(read(huge), 0);

    // Blank images beyond their data: small ones stay while the file's allowance lasts.
    bytes blank = gif_head(200, 200);
    for (int k = 0; k < 3; k++) gif_image(blank, 200, 200, {});
    blank.push_back(';');
    c = read(blank);
    image_object* im = image_of_cell(c);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_width(im), 200);
    cell_release(c);
}

namespace {

bytes pic(int w, int h, int bits, const std::vector<bytes>& blocks, const bytes& pal = {}) {
    bytes b;
    add16(b, 0x1234), add16(b, uint32_t(w)), add16(b, uint32_t(h)), add16(b, 5), add16(b, 0xFFFF);
    b.push_back(uint8_t(bits)), b.push_back('1'), b.push_back(0), add16(b, 0), add16(b, uint32_t(pal.size()));
    b.insert(b.end(), pal.begin(), pal.end());
    add16(b, uint32_t(blocks.size()));
    for (const bytes& d : blocks) {
        add16(b, uint32_t(d.size() + 4)), add16(b, 0);
        b.insert(b.end(), d.begin(), d.end());
    }
    return b;
}

}  // namespace

TEST_F(ImageFilesTest, PicRunsPalettesAndLongBlocks) {
    bytes pal(768, 0);
    pal[0] = 63, pal[1] = 0x41;
    value_cell a = read(pic(6, 1, 8, {{0xAA, 0xAA, 0x05, 0x33, 0x41}}, pal));
    image_object* im = image_of_cell(a);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->palette[0], 0xFC0500u);
    EXPECT_EQ(im->text.offset_x, 5);
    EXPECT_EQ(im->text.offset_y, -1);
    for (int x = 0; x < 5; x++) EXPECT_EQ(im->pixels[x], 0x33);
    EXPECT_EQ(im->pixels[5], 0x41);
    cell_release(a);

    value_cell run = read(pic(300, 1, 8, {{0xAA, 0xAA, 0x00, 0x2C, 0x01, 0x07}}));
    EXPECT_EQ(image_of_cell(run)->pixels[299], 0x07);
    cell_release(run);

    value_cell p24 = read(pic(2, 3, 24, {{0xFE, 0xFF, 0x10, 0x20, 0x30, 0x02, 0x00, 1, 2, 3, 4, 5, 6, 0, 0, 9, 9, 9,
                                          0xFE, 0xFF, 7, 8, 9}}));
    im = image_of_cell(p24);
    EXPECT_EQ(pixel(p24, 1, 2), 0x302010u);  // bottom row
    EXPECT_EQ(pixel(p24, 0, 1), 0x030201u);
    EXPECT_EQ(pixel(p24, 1, 0), 0x090807u);  // the top row is filled too
    cell_release(p24);

    // A block longer than 32768 bytes is read whole.
    bytes big(40000, 0x11);
    big[0] = 0xAA;
    big[39999] = 0x22;
    value_cell lb = read(pic(200, 200, 8, {big}));
    EXPECT_EQ(image_of_cell(lb)->pixels[39998 - 0], 0x22);
    cell_release(lb);

    bytes bad = pic(2, 2, 8, {});
    bad[11] = 'x';
    expect_int(read(bad), 0);
    expect_int(read(pic(30000, 30000, 8, {{1, 2, 3}})), 0);

    // The densest files there are load: one colour in runs of 32768 pixels (six
    // bytes each) at 32 bits, and in runs of 65535 bytes (five each) at 8 bits.
    bytes runs32;
    for (int k = 0; k < 31; k++) runs32.insert(runs32.end(), {0x00, 0x80, 0x30, 0x20, 0x10, 0});
    value_cell d32 = read(pic(1000, 1000, 32, {runs32}));
    ASSERT_NE(image_of_cell(d32), nullptr);
    EXPECT_EQ(pixel(d32, 999, 0), 0x102030u);
    cell_release(d32);
    bytes runs8 = {0xAA};
    for (int k = 0; k < 62; k++) runs8.insert(runs8.end(), {0xAA, 0x00, 0xFF, 0xFF, 0x07});
    value_cell d8 = read(pic(2000, 2000, 8, {runs8}));
    ASSERT_NE(image_of_cell(d8), nullptr);
    EXPECT_EQ(image_of_cell(d8)->pixels[2000 * 2000 - 1], 0x07);
    cell_release(d8);
}

TEST_F(ImageFilesTest, IconsAndCursors) {
    // A 16 x 16 cursor of 4 bits with its hot spot at (7, 3).
    bytes b;
    add16(b, 0), add16(b, 2), add16(b, 1);
    b.insert(b.end(), {16, 16, 16, 0});
    add16(b, 7), add16(b, 3), add32(b, 0), add32(b, 22);
    add32(b, 40), add32(b, 16), add32(b, 32), add16(b, 1), add16(b, 4);
    while (b.size() < 22 + 40) b.push_back(0);
    for (int i = 0; i < 16; i++) add32(b, uint32_t(i) * 0x111111);
    for (int i = 0; i < 16 * 8; i++) b.push_back(0x12);
    for (int row = 0; row < 16; row++) {
        b.push_back(row == 15 ? 0x80 : 0), b.push_back(0), b.push_back(0xFF), b.push_back(0xFF);
    }
    value_cell c = read(b);
    image_object* im = image_of_cell(c);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->text.offset_x, 7);
    EXPECT_EQ(im->text.offset_y, 3);
    EXPECT_EQ(pixel(c, 1, 0), 0x222222u);
    ASSERT_TRUE(im->mask_bitmap);
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 0, 0), 1u);  // the file's last row is the top
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 0, 1), 0u);
    EXPECT_EQ(plat::surface_get_raw(im->mask_bitmap, 15, 0), 0u);
    cell_release(c);
    put_le32(&b[18], 1u << 31);
    expect_int(read(b), 0);
    // A side past 32,767 gives no image, even without rows; the widest image without
    // rows is made without overflowing its mask rows.
    put_le32(&b[18], 22);
    put_le32(&b[26], 0x7FFFFFFF), put_le32(&b[30], 1);
    expect_int(read(b), 0);
    put_le32(&b[26], 32767);
    value_cell wide = read(b);
    ASSERT_NE(image_of_cell(wide), nullptr);
    EXPECT_EQ(image_header_height(image_of_cell(wide)), 0);
    cell_release(wide);
}
