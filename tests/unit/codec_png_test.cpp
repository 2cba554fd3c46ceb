// The PNG binding: every colour type and bit depth brought to an image depth, the
// kept-compressed data, damaged files and their limits, the writer.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "engine/files/file_device.h"
#include "engine/sysvar_ids.h"
#include "image_file_fixture.h"
#include "graphics/codec_io.h"
#include "graphics/codec_png.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "platform/raster/blit.h"

namespace {


// Builds small PNG files in memory with libpng, reads them through the image reader and compares
// depths, headers and pixels with values worked out beforehand. A png_spec and a sample function
// go into make_png, whose bytes the fixture's read turns into a cell holding an image, or nil for
// a damaged file. The write helper goes the other way, from an image through a file to bytes,
// which the tests inspect and read again. SV_imagecompressed switches reading from decoding to
// keeping the file's bytes, so its place among the reads matters.
struct png_spec {
    int width = 5, height = 3, type = PNG_COLOR_TYPE_RGB, depth = 8;
    bool interlace = false;
    int palette_entries = 0;
    std::vector<uint8_t> trns;   // palette alpha, or one grey / RGB key (16-bit values)
};

// libpng calls this for each piece of output. The pointer given to png_set_write_fn comes back
// through png_get_io_ptr, so the vector has to outlive the writing.
void to_vector(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A PNG made by libpng; sample(x, y, channel) gives each sample at the file's depth.
template <class F>
bytes make_png(const png_spec& s, F sample) {
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, to_vector, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.type,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (s.type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> pal;
        // Entry i is (40i, 255 - 30i, 7i), so entry 3 is (120, 165, 21), the 0x78A515 that the
        // palette cases expect.
        for (int i = 0; i < s.palette_entries; i++) pal.push_back({png_byte(i * 40), png_byte(255 - i * 30), png_byte(i * 7)});
        png_set_PLTE(png, info, pal.data(), s.palette_entries);
        // The alpha list may be shorter than the palette; PNG takes the entries without a value as
        // opaque.
        if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    } else if (!s.trns.empty()) {
        // Without a palette the list is a single colour key: the first value serves as both grey
        // and red, and green and blue are 0 when not given.
        png_color_16 key{};
        key.gray = key.red = s.trns[0];
        key.green = s.trns.size() > 1 ? s.trns[1] : 0;
        key.blue = s.trns.size() > 2 ? s.trns[2] : 0;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // This writes the header, palette and transparency chunks, so they must all be set by now.
    png_write_info(png, info);
    int channels = png_get_channels(png, info);
    size_t rowbytes = png_get_rowbytes(png, info);
    // The rows start as zeros because samples of fewer than 8 bits are ORed into their bytes
    // below.
    std::vector<bytes> rows(static_cast<size_t>(s.height), bytes(rowbytes));
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            for (int c = 0; c < channels; c++) {
                unsigned v = static_cast<unsigned>(sample(x, y, c));
                int i = x * channels + c;
                bytes& r = rows[static_cast<size_t>(y)];
                // 16-bit samples go high byte first. Below 8 bits the leftmost sample takes the
                // highest bits: at depth 2, sample 5 lands in byte 1 shifted left by 8 - 2 - 2 =
                // 4. A sample must fit its depth, or its extra bits would spill into the neighbour
                // on its left.
                if (s.depth == 16) r[size_t(2 * i)] = uint8_t(v >> 8), r[size_t(2 * i + 1)] = uint8_t(v);
                else if (s.depth == 8) r[size_t(i)] = uint8_t(v);
                else r[size_t(i * s.depth / 8)] |= uint8_t(v << (8 - s.depth - (i * s.depth) % 8));
            }
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

class CodecPngTest : public ImageFileFixture {
protected:
    bytes write(uint32_t h) {
        value_cell f = file_create(ctx, path.c_str());
        EXPECT_TRUE(codec_png_write(f, image_of(h)));
        file_close(f);
        return file_bytes();
    }
    // Pixel x, y of an image as 0xAARRGGBB, the fourth byte as alpha for 32 bits.
    static uint32_t argb(image_object* im, int x, int y) {
        // Below 32 bits there is no alpha to add, so the expected colours of those depths have a
        // zero top byte.
        uint32_t rgb = plat::surface_get_pixel(im->dc, x, y);
        if (im->dc->bits != 32) return rgb;
        return rgb | uint32_t(plat::surface_row(im->dc, y)[x * 4 + 3]) << 24;
    }
};

// At x 2, y 1 this gives 6 + 5 = 11 plus the channel, so an RGB pixel there is 0B 0C 0D.
int ramp(int x, int y, int c) { return x * 3 + y * 5 + c; }

TEST_F(CodecPngTest, EveryLayoutBecomesAnImageDepth) {
    struct layout_case {
        const char* what;
        png_spec spec;
        int (*sample)(int, int, int);
        int bits;
        uint32_t pixel_2_1;  // the colour at x 2, y 1 (alpha above the colour for 32 bits)
    };
    // The plus sign turns each lambda into a plain function pointer, which the table's sample
    // member needs. At the pixel checked, x + 2y is 4, so g1 and g2 give 0 and g4 gives 4, which
    // at 4 bits widens to 4 * 17 = 0x44.
    auto g1 = +[](int x, int y, int) { return (x + 2 * y) % 2; };
    auto g2 = +[](int x, int y, int) { return (x + 2 * y) % 4; };
    auto g4 = +[](int x, int y, int) { return (x + 2 * y) % 16; };
    // Tells rounding from dropping the low byte: the checked sample is 4300, or 0x10CC, whose high
    // byte is 0x10, while 4300 / 257 is about 16.7 and rounds to the expected 0x11.
    auto g16 = +[](int x, int y, int) { return 1000 * (x + 2 * y) + 300; };
    auto idx = +[](int x, int y, int) { return (x + y) % 4; };
    auto rgb16 = +[](int x, int y, int c) { return (x * 3 + y * 5 + c) * 1000 + 128; };
    // Alpha at the checked pixel is 40 * 2 + 1 = 81, or 0x51. A grey file with alpha has only
    // channels 0 and 1, so its alpha comes from the ramp instead: 11 + 1 = 0x0C.
    auto rgba = +[](int x, int y, int c) { return c == 3 ? 40 * x + y : x * 3 + y * 5 + c; };
    png_spec s;
    std::vector<layout_case> cases;
    // The spec carries over from case to case until it is reset with {}, so the order of these
    // lines matters: the grey cases share their type, and the interlaced case keeps the 16-bit
    // depth set just before it.
    s = {}, s.type = PNG_COLOR_TYPE_GRAY, s.depth = 1, cases.push_back({"grey 1", s, g1, 1, 0x000000});
    s.depth = 2, cases.push_back({"grey 2", s, g2, 8, 0x000000});
    s.depth = 4, cases.push_back({"grey 4", s, g4, 4, 0x444444});
    s.depth = 16, cases.push_back({"grey 16", s, g16, 8, 0x111111});
    s = {}, s.type = PNG_COLOR_TYPE_PALETTE, s.depth = 2, s.palette_entries = 4;
    cases.push_back({"palette 2", s, idx, 8, 0x78A515});
    s.depth = 4, cases.push_back({"palette 4", s, idx, 4, 0x78A515});
    s.depth = 8, cases.push_back({"palette 8", s, idx, 8, 0x78A515});
    // Three alpha values for four entries: the checked pixel uses entry 3, which has none and so
    // must come out with alpha 255. The transparency also moves the result from 8 to 32 bits.
    s.trns = {255, 0, 128}, cases.push_back({"palette alpha", s, idx, 32, 0xFF78A515});
    s = {}, s.type = PNG_COLOR_TYPE_RGB, cases.push_back({"rgb", s, ramp, 32, 0xFF0B0C0D});
    s.depth = 16, cases.push_back({"rgb 16", s, rgb16, 32, 0xFF2B2F33});
    s.interlace = true, cases.push_back({"rgb 16 interlaced", s, rgb16, 32, 0xFF2B2F33});
    s = {}, s.type = PNG_COLOR_TYPE_RGB_ALPHA, cases.push_back({"rgba", s, rgba, 32, 0x510B0C0D});
    s = {}, s.type = PNG_COLOR_TYPE_GRAY_ALPHA, cases.push_back({"grey alpha", s, rgba, 32, 0x0C0B0B0B});
    // The checked sample is 4 and equals the key, so its alpha becomes 0 while its colour stays
    // 0x040404.
    s = {}, s.type = PNG_COLOR_TYPE_GRAY, s.depth = 8, s.trns = {4};
    cases.push_back({"grey key", s, g4, 32, 0x00040404});
    for (auto& k : cases) {
        value_cell c = read(make_png(k.spec, k.sample));
        image_object* im = image_of_cell(c);
        ASSERT_NE(im, nullptr) << k.what;
        EXPECT_EQ(image_header_bits(im), k.bits) << k.what;
        EXPECT_EQ(image_header_width(im), 5) << k.what;
        EXPECT_EQ(argb(im, 2, 1), k.pixel_2_1) << k.what << std::hex << " " << argb(im, 2, 1);
        cell_release(c);
    }
}

TEST_F(CodecPngTest, TwoBitGreyKeepsEveryLevelInItsRow) {
    // A 2-bit row is a quarter of the 8-bit row it becomes; the last pixel of each row
    // is the one a depth taken from the file would have lost.
    png_spec s;
    // Nine pixels of 2 bits fill 18 bits, so a file row is 3 bytes long where the image row needs
    // 9.
    s.type = PNG_COLOR_TYPE_GRAY, s.depth = 2, s.width = 9, s.height = 4;
    value_cell c = read(make_png(s, [](int x, int y, int) { return (x + y) % 4; }));
    image_object* im = image_of_cell(c);
    ASSERT_NE(im, nullptr);
    // Reads the stored row bytes, not colours: levels 0 to 3 must be spread to 0, 85, 170 and 255.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 9; x++) EXPECT_EQ(plat::surface_row(im->dc, y)[x], ((x + y) % 4) * 85) << x << "," << y;
    cell_release(c);
}

TEST_F(CodecPngTest, DamagedFilesGiveNil) {
    png_spec s;
    s.type = PNG_COLOR_TYPE_GRAY, s.depth = 2, s.width = 40, s.height = 30;
    bytes good = make_png(s, [](int x, int y, int) { return (x * y) % 4; });
    std::vector<std::pair<const char*, bytes>> cases;
    cases.push_back({"cut", bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
    bytes crc = good;
    // The last 16 bytes are the image chunk's checksum (4) and the end chunk (12), so 20 from the
    // end falls in the last four bytes of the compressed data.
    crc.at(good.size() - 20) ^= 0x55;  // inside the image data
    cases.push_back({"bad data", crc});
    // 100000 x 100000 pixels claimed by a file of a few hundred bytes.
    bytes big = good;
    put_le32(big.data() + 16, 0);
    // Width and height are stored high byte first at offsets 16 and 20; 00 01 86 A0 is 100000.
    big[16] = 0, big[17] = 1, big[18] = 0x86, big[19] = 0xA0;
    big[20] = 0, big[21] = 1, big[22] = 0x86, big[23] = 0xA0;
    // The checksum covers the chunk's type and its 13 data bytes, 17 in all from offset 12, and is
    // stored at offset 29. It is made to match so that the size itself has to be refused, not a
    // broken header.
    uint32_t crc_value = static_cast<uint32_t>(crc32(0, big.data() + 12, 17));
    big[29] = uint8_t(crc_value >> 24), big[30] = uint8_t(crc_value >> 16), big[31] = uint8_t(crc_value >> 8),
    big[32] = uint8_t(crc_value);
    cases.push_back({"huge", big});
    cases.push_back({"signature only", bytes(good.begin(), good.begin() + 8)});
    for (auto& k : cases) {
        // libpng's default handlers print errors and warnings to stderr, so an empty capture shows
        // that the reader keeps them quiet.
        testing::internal::CaptureStderr();
        value_cell c = read(k.second);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(cell_is_nil(c)) << k.first;
        EXPECT_EQ(said, "") << k.first;
        EXPECT_EQ(ctx->stop_code, 0) << k.first;
    }
}

TEST_F(CodecPngTest, KeptCompressedHoldsTheFileAndDrawsAsDecoded) {
    png_spec s;
    s.width = 9, s.height = 7, s.interlace = true;
    bytes b = make_png(s, ramp);
    value_cell plain = read(b);
    // Set between the two reads on purpose: the first image is decoded, the second holds the
    // file's bytes.
    ctx->sysvars[SV_imagecompressed] = cell_from_int32(1);
    value_cell kept = read(b);
    image_object* im = image_of_cell(kept);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_bits(im), 0);
    EXPECT_EQ(le32(im->header + 16), IMAGE_COMPRESSION_PNG);
    ASSERT_EQ(image_header_size_image(im), b.size());
    EXPECT_EQ(std::memcmp(im->pixels, b.data(), b.size()), 0);
    uint32_t target = image_create(ctx, 9, 7, 32, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(image_blit(ctx, image_of(target), 0, 0, 9, 7, image_of_cell(kept), 0, 0, plat::RasterOp::copy), 1);
    // Whole 32-bit pixels are compared, so the fourth byte has to match as well as the colour.
    for (int y = 0; y < 7; y++)
        EXPECT_EQ(std::memcmp(plat::surface_row(image_of(target)->dc, y), plat::surface_row(image_of_cell(plain)->dc, y),
                              9 * 4),
                  0);
    // A damaged file is kept no more than it is decoded.
    b.resize(b.size() - 30);
    // The 30 bytes cut off include the end chunk, the checksum before it and 14 bytes of image
    // data. The setting is still on, so it is the keeping path that has to notice the damage.
    EXPECT_TRUE(cell_is_nil(read(b)));
    cell_release(cell_ref(target));
    cell_release(kept);
    cell_release(plain);
}

TEST_F(CodecPngTest, WriterKeepsTheDepthAndThePixels) {
    struct {
        int bits;
        int depth, type, plte;
    } cases[] = {{1, 1, PNG_COLOR_TYPE_PALETTE, 2},
                 {4, 4, PNG_COLOR_TYPE_PALETTE, 16},
                 {8, 8, PNG_COLOR_TYPE_PALETTE, 256},
                 {16, 8, PNG_COLOR_TYPE_RGB, 0},
                 {24, 8, PNG_COLOR_TYPE_RGB, 0},
                 {32, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0}};
    for (auto& k : cases) {
        uint32_t h = image_create(ctx, 11, 6, k.bits, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* im = image_of(h);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 11; x++)
                plat::surface_set_pixel(im->dc, x, y, uint32_t(x * 20) << 16 | uint32_t(y * 40) << 8 | uint32_t(x * y * 3));
        bytes b = write(h);
        // The signature (8) and the header chunk (25) make 33 bytes, which makes offsets 24, the
        // bit depth, and 25, the colour type, present to read.
        ASSERT_GT(b.size(), 33u);
        EXPECT_EQ(b[24], k.depth) << k.bits;
        EXPECT_EQ(b[25], k.type) << k.bits;
        if (k.plte) {
            bool found = false;
            // Looks for the chunk name byte by byte; i stands at the length field four bytes
            // before it. The length counts 3 bytes for each entry, so 256 entries give 768.
            for (size_t i = 8; i + 8 < b.size(); i++)
                if (std::memcmp(b.data() + i + 4, "PLTE", 4) == 0) {
                    EXPECT_EQ(uint32_t(b[i] << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]), uint32_t(3 * k.plte));
                    found = true;
                    break;
                }
            EXPECT_TRUE(found) << k.bits;
        }
        // Read back: the same colours, the right way up; a 32-bit image whose fourth
        // bytes were all zero comes back opaque.
        value_cell c = read(b);
        image_object* back = image_of_cell(c);
        ASSERT_NE(back, nullptr);
        // Compares with what the source image holds, not with the colours asked for, since a
        // palette or 16-bit image cannot hold each of them exactly.
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 11; x++)
                ASSERT_EQ(plat::surface_get_pixel(back->dc, x, y), plat::surface_get_pixel(im->dc, x, y))
                    << k.bits << " " << x << "," << y;
        if (k.bits == 32) {
            EXPECT_EQ(plat::surface_row(back->dc, 0)[3], 255);
        }
        cell_release(c);
        cell_release(cell_ref(h));
    }
    // Alpha that is there is kept.
    uint32_t h = image_create(ctx, 3, 2, 32, 0, nullptr, nullptr, nullptr, nullptr);
    // One non-zero fourth byte, at x 1, y 1, is enough to make the alpha count: the untouched
    // pixel at 0, 0 must then stay at 0 and not turn opaque as in the all-zero case above.
    plat::surface_row(image_of(h)->dc, 1)[4 + 3] = 77;
    value_cell c = read(write(h));
    EXPECT_EQ(plat::surface_row(image_of_cell(c)->dc, 1)[4 + 3], 77);
    EXPECT_EQ(plat::surface_row(image_of_cell(c)->dc, 0)[3], 0);
    cell_release(c);
    cell_release(cell_ref(h));
}

}  // namespace
