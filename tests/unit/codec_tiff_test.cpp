// The TIFF binding: the pixel order of the reader, damaged files, the writer at every
// image depth, and files that live in a memory buffer ("mem:").
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "engine/files/file_device.h"
#include "engine/membuf.h"
#include "engine/variables.h"
#include "image_file_fixture.h"
#include "graphics/codec_tiff.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "platform/raster/blit.h"

namespace {


class CodecTiffTest : public ImageFileFixture {
protected:
    // The extension is added to the path the base fixture has already set, so every test here
    // reads and writes one .tif name.
    CodecTiffTest() { path += ".tif"; }
};

// An RGBA TIFF written by libtiff itself, one pixel per (x, y).
void write_rgba(const char* name, int w, int h, uint32_t (*px)(int, int)) {
    // The pixel callback returns 0xAARRGGBB. The tags must be set before the first scanline, since
    // libtiff derives the row layout from them.
    TIFF* t = TIFFOpen(name, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Declares the fourth sample as alpha that is not yet multiplied into the colours. This is
    // what makes the reader's side multiply them, as the pixel test expects.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t v = px(x, y);
            // Samples go to the file as red, green, blue, alpha, whatever the host's byte order:
            // 0xFF0A141E becomes 10, 20, 30, 255.
            row[size_t(x) * 4] = uint8_t(v >> 16), row[size_t(x) * 4 + 1] = uint8_t(v >> 8);
            row[size_t(x) * 4 + 2] = uint8_t(v), row[size_t(x) * 4 + 3] = uint8_t(v >> 24);
        }
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    // Closing writes the directory and flushes the strips; the file cannot be read back before
    // this.
    TIFFClose(t);
}

TEST_F(CodecTiffTest, PixelsLandBlueFirstWithTheirAlpha) {
    // Only pixel (1, 0) is opaque. The others have alpha 0x80 and x * 50 + y in blue, so (2, 1)
    // carries blue 101.
    write_rgba(path.c_str(), 3, 2, [](int x, int y) { return x == 1 && y == 0 ? 0xFF0A141Eu : 0x80000000u | uint32_t(x * 50 + y); });
    value_cell c = read_path(path.c_str());
    image_object* im = image_of_cell(c);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_bits(im), 32);
    // Four bytes on is pixel x = 1, the opaque one, whose colours no multiplication changes.
    const uint8_t* p = plat::surface_row(im->dc, 0) + 4;
    EXPECT_EQ(bytes(p, p + 4), (bytes{30, 20, 10, 255}));
    // libtiff gives colours with unassociated alpha multiplied by it: 101 x 128 / 255.
    EXPECT_EQ(plat::surface_row(im->dc, 1)[2 * 4 + 0], 51);
    // The alpha itself comes back unscaled.
    EXPECT_EQ(plat::surface_row(im->dc, 1)[2 * 4 + 3], 0x80);
    cell_release(c);
}

TEST_F(CodecTiffTest, DamagedFilesGiveNilQuietly) {
    write_rgba(path.c_str(), 40, 30, [](int x, int y) { return 0xFF000000u | uint32_t(x * y); });
    bytes good = file_bytes();
    std::vector<std::pair<const char*, bytes>> cases;
    // Eight bytes are just the classic TIFF header, whose directory offset now points beyond the
    // data.
    cases.push_back({"header only", bytes(good.begin(), good.begin() + 8)});
    bytes bad_ifd = good;
    // Bytes 4 to 7 hold the offset of the first directory, low byte first on a little-endian host:
    // 0x7FFFFFF0, far past the end.
    bad_ifd[4] = 0xF0, bad_ifd[5] = 0xFF, bad_ifd[6] = 0xFF, bad_ifd[7] = 0x7F;
    cases.push_back({"directory past the end", bad_ifd});
    for (auto& k : cases) {
        put(k.second);
        // libtiff's default handlers print errors and warnings to stderr, so an empty capture
        // shows that the reader keeps them from the user.
        testing::internal::CaptureStderr();
        value_cell c = read_path(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.first;
        EXPECT_TRUE(cell_is_nil(c)) << k.first;
    }
    // 60000 x 60000 pixels claimed by a file of a few hundred bytes: no image is made.
    bytes big = good;
    uint32_t ifd = uint32_t(big[4] | big[5] << 8 | big[6] << 16 | big[7] << 24);
    int entries = big[ifd] | big[ifd + 1] << 8;
    for (int i = 0; i < entries; i++) {
        // A directory is a two-byte entry count followed by 12-byte entries: tag, type, count,
        // then the value at byte 8.
        uint8_t* e = big.data() + ifd + 2 + 12 * i;
        int tag = e[0] | e[1] << 8;
        // Tags 256 and 257 are width and length. 0x60, 0xEA is 60000 low byte first, and clearing
        // the two upper bytes keeps it right for a 16-bit or a 32-bit value.
        if (tag == 256 || tag == 257) e[8] = 0x60, e[9] = 0xEA, e[10] = 0, e[11] = 0;
    }
    put(big);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cell_is_nil(read_path(path.c_str())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CodecTiffTest, WriterRoundTripsEveryDepthThroughMemory) {
    value_cell buf = membuf_new();
    value_cell key = S("tiffbuf");
    // The name after "mem:" is that of the global variable holding the buffer, so the buffer must
    // be stored before the file is created.
    cell_store(variable_global(ctx, key), buf);
    cell_release(key);
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        // An odd width leaves rows that do not fill their last byte or word: 13 pixels take 13
        // bits at depth 1 and 39 bytes at depth 24.
        uint32_t h = image_create(ctx, 13, 7, bits, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* im = image_of(h);
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 13; x++)
                plat::surface_set_pixel(im->dc, x, y, uint32_t(x * 19) << 16 | uint32_t(y * 36) << 8 | uint32_t(x + y));
        // Through a memory buffer: libtiff seeks about the file while it writes and reads.
        value_cell f = file_create(ctx, "mem:tiffbuf");
        EXPECT_TRUE(codec_tiff_write(f, im)) << bits;
        file_close(f);
        value_cell c = read_path("mem:tiffbuf");
        image_object* back = image_of_cell(c);
        ASSERT_NE(back, nullptr) << bits;
        // The expected pixel is read from the source surface, not computed again, because a low
        // depth may not hold the exact colour that was set.
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 13; x++)
                ASSERT_EQ(plat::surface_get_pixel(back->dc, x, y), plat::surface_get_pixel(im->dc, x, y))
                    << bits << " " << x << "," << y;
        // No alpha in the image: opaque in the file.
        EXPECT_EQ(plat::surface_row(back->dc, 3)[3], 255) << bits;
        cell_release(c);
        cell_release(cell_ref(h));
    }
}

}  // namespace
