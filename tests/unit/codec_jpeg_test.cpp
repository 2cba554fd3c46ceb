// The JPEG binding: colour spaces, the CMYK conversion against a plain transcription,
// densities, kept-compressed data, library errors and damaged files, the writer.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/files/file_device.h"
#include "engine/sysvar_ids.h"
#include "engine/variables.h"
#include "image_file_fixture.h"
#include "graphics/codec_io.h"
#include "graphics/codec_jpeg.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "platform/raster/blit.h"

namespace {


// The space and the number of components must be set together, as the library takes both as given.
// Unit 0 makes the densities a mere ratio, 1:1 by default.
struct jpeg_spec {
    int width = 16, height = 8;
    J_COLOR_SPACE space = JCS_RGB;
    int components = 3;
    bool progressive = false;
    int unit = 0, x_density = 1, y_density = 1;
    int quality = 95;
    bool adobe = false;
};

// A JPEG made by the library itself; sample(x, y, c) gives each input sample.
template <class F>
bytes make_jpeg(const jpeg_spec& s, F sample) {
    jpeg_compress_struct c;
    // The standard error manager ends the process on a fatal error, so a bad spec stops the whole
    // test run instead of failing one test.
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The library allocates the output buffer and may move it while it grows, so out and size are
    // final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = s.width;
    c.image_height = s.height;
    c.input_components = s.components;
    c.in_color_space = s.space;
    // The defaults are derived from in_color_space, so that is set before. They also overwrite the
    // density, the Adobe marker and the quality, so those come after.
    jpeg_set_defaults(&c);
    c.density_unit = static_cast<UINT8>(s.unit);
    c.X_density = static_cast<UINT16>(s.x_density);
    c.Y_density = static_cast<UINT16>(s.y_density);
    c.write_Adobe_marker = s.adobe || s.space == JCS_CMYK ? TRUE : FALSE;
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(s.width * s.components));
    // The library moves next_scanline on with each row written; the loop keeps no count of its
    // own.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < s.width; x++)
            for (int k = 0; k < s.components; k++)
                row[static_cast<size_t>(x * s.components + k)] =
                    static_cast<JSAMPLE>(sample(x, static_cast<int>(c.next_scanline), k));
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes b(out, out + size);
    // Destroying the compressor does not free this buffer, so it is freed here, after the copy.
    free(out);
    return b;
}

// The library's own decoding to R, G, B (or grey) rows, top row first.
bytes library_decode(const bytes& b, int* components) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // A fatal error here ends the process too, so only whole files may be passed in.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, b.data(), b.size());
    jpeg_read_header(&d, TRUE);
    // The output size and component count are settled by this call, so the buffer is sized after
    // it.
    jpeg_start_decompress(&d);
    *components = d.output_components;
    bytes out(static_cast<size_t>(d.output_width) * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW p = out.data() + static_cast<size_t>(d.output_scanline) * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &p, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// The CMYK conversion written out plainly, as the oracle of the kernel.
void cmyk_oracle(const uint8_t in[4], uint8_t out[4]) {
    // Samples are stored inverted: 255 is no ink and 0 is full ink.
    double c = (255 - in[0]) / 255.0, m = (255 - in[1]) / 255.0, y = (255 - in[2]) / 255.0,
           k = (255 - in[3]) / 255.0;
    // Black is added to each of the three inks and the sum is held at 1, so full black alone gives
    // full cyan, magenta and yellow.
    double C = c + k, M = m + k, Y = y + k;
    if (C > 1) C = 1;
    if (M > 1) M = 1;
    if (Y > 1) Y = 1;
    // Each weight is the share of one corner of the ink cube, and all eight add up to 1. The
    // eighth, C * M * Y, belongs to black, which adds nothing and is left out. Pure cyan has
    // weight 1 on its corner: 0.6196 * 255 + 0.5 = 158.498 gives green 158, and 0.7804 gives blue
    // 199.
    double w[7] = {(1 - C) * (1 - M) * (1 - Y), C * (1 - M) * (1 - Y), (1 - C) * M * (1 - Y), (1 - C) * (1 - M) * Y,
                   (1 - C) * M * Y,             C * (1 - M) * Y,       C * M * (1 - Y)};
    // white, cyan, magenta, yellow, red, green, blue
    const double corner[7][3] = {{1, 1, 1},           {0, 0.6196, 0.7804}, {0.9137, 0, 0.5412}, {0.9961, 1, 0},
                                 {0.9882, 0, 0.0667}, {0, 0.5176, 0.2118}, {0, 0, 0.4863}};
    uint8_t rgb[3];
    for (int ch = 0; ch < 3; ch++) {
        double v = 0;
        for (int i = 0; i < 7; i++)
            if (corner[i][ch] != 0) v += w[i] * corner[i][ch];
        if (v < 0) v = 0;
        if (v > 1) v = 1;
        rgb[ch] = static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5));
    }
    // The order is blue, green, red, and the fourth byte repeats red; the kernel must match that
    // byte too.
    out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0], out[3] = rgb[0];
}

class CodecJpegTest : public ImageFileFixture {
protected:
    // With 1, a read keeps the file's bytes as the image's pixels; with 0 it decodes them.
    void set_compressed(int v) { ctx->sysvars[SV_imagecompressed] = cell_from_int32(v); }
};

// Samples that depend on column, row and channel, so a shift or a swapped channel shows. For
// example, plasma(2, 3, 1) is 26 + 87 + 71 + 6 = 190.
int plasma(int x, int y, int k) { return (x * 13 + y * 29 + k * 71 + (x * y) % 37) & 255; }

TEST(CodecJpegKernel, CmykMatchesThePlainConversion) {
    // The edge cases first: no ink, full ink, pure cyan ink.
    struct {
        uint8_t in[4], b, g, r;
    } cases[] = {{{255, 255, 255, 255}, 255, 255, 255}, {{0, 0, 0, 0}, 0, 0, 0}, {{0, 255, 255, 255}, 199, 158, 0}};
    for (auto& c : cases) {
        uint8_t px[4];
        std::memcpy(px, c.in, 4);
        jpeg_cmyk_row_to_bgr(px, 1);
        EXPECT_EQ(px[0], c.b);
        EXPECT_EQ(px[1], c.g);
        EXPECT_EQ(px[2], c.r);
        EXPECT_EQ(px[3], c.r);
    }
    // A grid over the whole cube, a row at a time, bit for bit.
    std::vector<uint8_t> row, want;
    // Steps of 15 hit both 0 and 255, giving 18 values per ink and 18^4 = 104976 pixels.
    for (int c = 0; c < 256; c += 15)
        for (int m = 0; m < 256; m += 15)
            for (int y = 0; y < 256; y += 15)
                for (int k = 0; k < 256; k += 15) {
                    uint8_t in[4] = {uint8_t(c), uint8_t(m), uint8_t(y), uint8_t(k)}, out[4];
                    row.insert(row.end(), in, in + 4);
                    cmyk_oracle(in, out);
                    want.insert(want.end(), out, out + 4);
                }
    // The conversion works in place, so row holds the results afterwards.
    jpeg_cmyk_row_to_bgr(row.data(), static_cast<int32_t>(row.size() / 4));
    EXPECT_EQ(row, want);
}

TEST_F(CodecJpegTest, ColourAndGreyDecodeAsTheLibraryDoes) {
    for (bool progressive : {false, true}) {
        jpeg_spec s;
        // Neither 37 nor 21 is a multiple of 8, so the blocks at the right and bottom edges are
        // only partly used.
        s.width = 37, s.height = 21, s.progressive = progressive;
        bytes b = make_jpeg(s, plasma);
        int comps = 0;
        bytes want = library_decode(b, &comps);
        value_cell c = read(b);
        image_object* im = image_of_cell(c);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(image_header_bits(im), 32);
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++) {
                // The surface has 4 bytes a pixel with blue first, the library's rows have 3 with
                // red first, so the indices cross.
                const uint8_t* p = plat::surface_row(im->dc, y) + x * 4;
                const uint8_t* q = want.data() + (y * s.width + x) * 3;
                ASSERT_TRUE(p[0] == q[2] && p[1] == q[1] && p[2] == q[0]) << x << "," << y;
            }
        cell_release(c);
    }
    jpeg_spec g;
    g.space = JCS_GRAYSCALE, g.components = 1;
    bytes b = make_jpeg(g, plasma);
    int comps = 0;
    bytes want = library_decode(b, &comps);
    value_cell c = read(b);
    image_object* im = image_of_cell(c);
    ASSERT_NE(im, nullptr);
    // Grey files become 8-bit images whose palette is a grey ramp. A pixel's index is then its
    // grey value and can be compared with the library's sample directly.
    EXPECT_EQ(image_header_bits(im), 8);
    EXPECT_EQ(im->palette[0], 0u);
    EXPECT_EQ(im->palette[128], 0x808080u);
    EXPECT_EQ(im->palette[255], 0xFFFFFFu);
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) EXPECT_EQ(plat::surface_row(im->dc, y)[x], want[y * g.width + x]);
    cell_release(c);
}

TEST_F(CodecJpegTest, CmykFilesAreConverted) {
    jpeg_spec s;
    // The two colours meet at x = 8, a block border. Each 8 by 8 block is therefore flat, and the
    // edge brings no ringing into the pixels tested.
    s.space = JCS_CMYK, s.components = 4, s.quality = 100;
    // Left half no ink, right half pure cyan ink (as stored: inverted).
    bytes b = make_jpeg(s, [](int x, int, int k) { return x < 8 ? 255 : k == 0 ? 0 : 255; });
    value_cell c = read(b);
    image_object* im = image_of_cell(c);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_bits(im), 32);
    // Pixel 1 lies in the half without ink and pixel 13 in the cyan half.
    const uint8_t* p = plat::surface_row(im->dc, 4);
    EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 8), (std::vector<uint8_t>{255, 255, 255, 255}));
    // Within the quality's error of the press cyan 0, 158, 199.
    EXPECT_NEAR(p[13 * 4 + 0], 199, 2);
    EXPECT_NEAR(p[13 * 4 + 1], 158, 2);
    EXPECT_NEAR(p[13 * 4 + 2], 0, 2);
    cell_release(c);
}

TEST_F(CodecJpegTest, DensityBecomesTheResolution) {
    // Unit 1 is dots per inch and is taken as it is. Unit 0 is only a ratio: 1:2 becomes 96 and
    // 192, and a ratio with a 0 in it falls back to 96 both ways. Unit 2 is dots per centimetre:
    // 118 * 2.54 = 299.72 rounds to 300, and 40 * 2.54 = 101.6 to 102.
    struct {
        int unit, x, y, rx, ry;
    } cases[] = {{1, 300, 300, 300, 300}, {0, 1, 2, 96, 192}, {0, 0, 5, 96, 96}, {2, 118, 40, 300, 102}};
    for (auto& k : cases) {
        jpeg_spec s;
        s.unit = k.unit, s.x_density = k.x, s.y_density = k.y;
        value_cell c = read(make_jpeg(s, plasma));
        image_object* im = image_of_cell(c);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->text.resolution_x, k.rx) << k.unit << " " << k.x;
        EXPECT_EQ(im->text.resolution_y, k.ry) << k.unit << " " << k.y;
        cell_release(c);
    }
}

TEST_F(CodecJpegTest, KeptCompressedHoldsTheFileAndDrawsAsDecoded) {
    jpeg_spec s;
    s.width = 23, s.height = 11, s.unit = 1, s.x_density = 72, s.y_density = 72;
    bytes b = make_jpeg(s, plasma);
    // Read before the setting changes, so this one is decoded and serves as the reference.
    value_cell plain = read(b);
    set_compressed(1);
    value_cell kept = read(b);
    image_object* im = image_of_cell(kept);
    ASSERT_NE(im, nullptr);
    // A depth of 0 with JPEG as the compression marks an image whose pixels are the file itself,
    // with the file's length as the image size. Code that works on rows must check for this first.
    EXPECT_EQ(image_header_bits(im), 0);
    EXPECT_EQ(le32(im->header + 16), IMAGE_COMPRESSION_JPEG);
    ASSERT_EQ(image_header_size_image(im), b.size());
    EXPECT_EQ(std::memcmp(im->pixels, b.data(), b.size()), 0);
    EXPECT_EQ(image_header_width(im), 23);
    EXPECT_EQ(im->text.resolution_x, 72);
    // Drawn, it shows what the plain read decoded.
    uint32_t target = image_create(ctx, 23, 11, 32, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(image_blit(ctx, image_of(target), 0, 0, 23, 11, image_of_cell(kept), 0, 0, plat::RasterOp::copy), 1);
    image_object* t = image_of(target);
    image_object* p = image_of_cell(plain);
    for (int y = 0; y < 11; y++)
        EXPECT_EQ(std::memcmp(plat::surface_row(t->dc, y), plat::surface_row(p->dc, y), 23 * 4), 0) << y;
    // Saved, the picture itself goes out.
    std::string base = "lumora_codec_jpeg_kept_" + std::to_string(::getpid()), name = "/tmp/" + base + ".jpg";
    // The keyword gets only a path and finds the image by the variable named like the file,
    // without folder and extension. The process id in the name keeps runs at the same time apart.
    cell_store(variable_global(ctx, S(base.c_str())), kept);  // the variable takes the reference
    call(kw_imagesavejpeg, {I(95), S(name.c_str())});
    FILE* in = std::fopen(name.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    bytes saved;
    // The character is kept as an int until it is compared, so a byte of FF is not taken for the
    // end of the file.
    for (int ch; (ch = std::fgetc(in)) != EOF;) saved.push_back(uint8_t(ch));
    std::fclose(in);
    std::remove(name.c_str());
    // Back to decoding, as the rows of the saved picture are looked at next.
    set_compressed(0);
    value_cell again = read(saved);
    ASSERT_NE(image_of_cell(again), nullptr);
    EXPECT_EQ(image_of_cell(again)->text.resolution_x, 72);
    // Byte 40 is the blue of pixel 10. The tolerance allows for the loss of another compression.
    EXPECT_NEAR(plat::surface_row(image_of_cell(again)->dc, 5)[40], plat::surface_row(image_of_cell(plain)->dc, 5)[40], 12);
    cell_release(again);
    cell_release(cell_ref(target));
    cell_release(plain);
}

TEST_F(CodecJpegTest, LibraryErrorsAreRaised) {
    struct {
        bytes file;
        int32_t code;
    } cases[] = {{{}, 10042}, {bytes{'h', 'e', 'l', 'l', 'o', '\n'}, 10053}};
    for (auto& k : cases) {
        // Cleared for each case, so the code seen below comes from this read and not from the one
        // before.
        ctx->stop_code = 0;
        value_cell c = read(k.file);
        EXPECT_EQ(image_of_cell(c), nullptr);
        EXPECT_EQ(ctx->stop_code, k.code);
    }
}

TEST_F(CodecJpegTest, DamagedFilesEndCleanly) {
    jpeg_spec s;
    s.width = 64, s.height = 64;
    bytes b = make_jpeg(s, plasma);
    // Cut in the middle of the data: a warning only, the rest of the picture grey.
    bytes cut(b.begin(), b.begin() + static_cast<long>(b.size() / 2));
    // The library's own warning routine prints to stderr, so the capture shows whether the binding
    // keeps it quiet.
    testing::internal::CaptureStderr();
    value_cell c = read(cut);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the library's warning is not shown
    EXPECT_NE(image_of_cell(c), nullptr);
    EXPECT_EQ(ctx->stop_code, 0);
    cell_release(c);
    // A header claiming 60000 x 60000 pixels in a few hundred bytes makes no image.
    bytes big = b;
    // FF C0 starts the frame header of a baseline file, which is what the default spec makes.
    // After it come two bytes of length, one of precision, then height and width, high byte first:
    // EA 60 is 60000. The loop's bound keeps offset 8 inside the file.
    for (size_t i = 0; i + 8 < big.size(); i++)
        if (big[i] == 0xFF && big[i + 1] == 0xC0) {
            big[i + 5] = 0xEA, big[i + 6] = 0x60, big[i + 7] = 0xEA, big[i + 8] = 0x60;
            break;
        }
    // Decoded to 32 bits, such a picture would need 14,400,000,000 bytes.
    c = read(big);
    EXPECT_EQ(image_of_cell(c), nullptr);
}

TEST_F(CodecJpegTest, WrittenFilesDecodeWithinTheQualityError) {
    uint32_t h = image_create(ctx, 40, 24, 32, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* im = image_of(h);
    // A smooth ramp loses little in compression, so a tolerance of 8 is enough. The largest
    // values, 39 * 6 = 234 and 23 * 10 = 230, stay within a byte.
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 40; x++) plat::surface_set_pixel(im->dc, x, y, uint32_t(x * 6) << 16 | uint32_t(y * 10) << 8 | 90);
    // The two values differ, so a swap of the directions would be noticed.
    im->text.resolution_x = 150, im->text.resolution_y = 75;
    value_cell f = file_create(ctx, path.c_str());
    EXPECT_EQ(codec_jpeg_write(f, im, 90), 0);
    // The file is closed before its bytes are read back, so that everything written is in it.
    file_close(f);
    bytes b = file_bytes();
    value_cell c = read(b);
    image_object* back = image_of_cell(c);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text.resolution_x, 150);
    EXPECT_EQ(back->text.resolution_y, 75);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 40; x++) {
            uint32_t a = plat::surface_get_pixel(im->dc, x, y), z = plat::surface_get_pixel(back->dc, x, y);
            for (int sh : {0, 8, 16}) ASSERT_NEAR(int(a >> sh & 255), int(z >> sh & 255), 8) << x << "," << y;
        }
    cell_release(c);
    // A four-channel image goes out as CMYK.
    im->four_channels = 1;
    f = file_create(ctx, path.c_str());
    EXPECT_EQ(codec_jpeg_write(f, im, 90), 0);
    file_close(f);
    b = file_bytes();
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, b.data(), b.size());
    jpeg_read_header(&d, TRUE);
    // The colour space is known once the header is read, so no decoding is started and the
    // decompressor is simply destroyed.
    EXPECT_EQ(d.jpeg_color_space, JCS_CMYK);
    jpeg_destroy_decompress(&d);
    cell_release(cell_ref(h));
}

TEST_F(CodecJpegTest, SaveKeywordTakesQualityAndReportsUncreatableFiles) {
    uint32_t h = image_create(ctx, 8, 8, 8, 0, nullptr, nullptr, nullptr, nullptr);
    value_cell* v = variable_global(ctx, S("kitchen"));
    // The variable takes over the image's reference, so the test does not release it. Its name
    // must match the file name below without the extension.
    cell_store(v, cell_ref(h));
    // A folder of its own lets the file be called exactly kitchen.jpg.
    std::string dir = path + "_d";
    ::mkdir(dir.c_str(), 0700);
    std::string name = dir + "/kitchen.jpg";
    // An 8-bit image is written through a 32-bit copy; the extension stays.
    call(kw_imagesavejpeg, {I(50), S(name.c_str())});
    EXPECT_EQ(ctx->stop_code, 0);
    FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::remove(name.c_str());
    ::rmdir(dir.c_str());
    // Here the quality is left out and the path comes first. The name still leads to the image, so
    // the error raised is about creating the file.
    call(kw_imagesavejpeg, {S("/nonexistent-dir/kitchen.jpg")});
    EXPECT_EQ(ctx->stop_code, 10037);
}

}  // namespace
