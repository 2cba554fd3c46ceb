/*
 * Decodes a run-length coded picture into a new image. The header and palette are read first, then
 * the claimed dimensions are weighed against the bytes left in the file before an image is made.
 * Each block is loaded whole and unpacked by one of two decoders, chosen by bit depth, and both
 * append to one shared output cursor that runs on from block to block. The rows are unpacked
 * tightly into a work buffer and only then copied to the image at its own stride. Bad headers give
 * 0, while damaged block data still gives an image.
 */
#include "graphics/codec_pic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/codec_io.h"
#include "graphics/image_object.h"

namespace {

constexpr int32_t HEADER_BYTES = 17;
// The most bytes of pixel rows one byte of block data can give: up to 8 bits, a run of
// 65535 bytes from five (marker, 0, 16-bit length, value); above, a run of 32768
// pixels from a 16-bit count and one pixel.
int64_t pic_expansion(int32_t bits) {
    // Rounded up so that the plausibility check never refuses a file packed at the best possible
    // ratio; 24 bits gives (98304 + 4) / 5 = 19661.
    if (bits <= 8) return 65535 / 5 + 1;
    int64_t p = bits / 8;
    return (32768 * p + p + 1) / (2 + p);
}

// The cursor `at` moves on even when bytes are dropped, so at >= size means full. Testing at <
// size first also keeps size - at from wrapping around.
struct pic_output {
    uint8_t* data;
    size_t size, at;
    void put(uint8_t v) {
        if (at < size) data[at] = v;
        at++;
    }
    void put_many(uint8_t v, size_t n) {
        if (at < size) std::memset(data + at, v, std::min(n, size - at));
        at += n;
    }
    void put_bytes(const uint8_t* p, size_t n) {
        if (at < size) std::memcpy(data + at, p, std::min(n, size - at));
        at += n;
    }
};

// One block of a picture of up to 8 bits: a marker byte, then bytes and runs.
void decode_bytes(const uint8_t* b, size_t n, pic_output* out) {
    // An empty block has no marker byte to read.
    if (n == 0) return;
    uint8_t marker = b[0];
    size_t i = 1;
    while (i < n && out->at < out->size) {
        uint8_t c = b[i++];
        if (c != marker) {
            out->put(c);
            continue;
        }
        if (i >= n) return;
        // With marker 0x55, the bytes 55 03 AA give three AA. A literal marker value has to be
        // written as a run, 55 01 55. A run cut off by the block's end is dropped, since no state
        // carries over to the next block.
        size_t count = b[i++];
        if (count == 0) {
            if (i + 2 > n) return;
            count = le16(b + i);
            i += 2;
        }
        if (i >= n) return;
        out->put_many(b[i++], count);
    }
}

// One block of 16, 24 or 32 bits: counted copies and runs of whole pixels.
void decode_pixels(const uint8_t* b, size_t n, size_t pixel, pic_output* out) {
    size_t i = 0;
    while (i + 2 <= n && out->at < out->size) {
        // Read as signed: above zero it counts pixels to copy, otherwise -c repeats of one pixel.
        // Zero uses up its pixel and writes nothing.
        int32_t c = static_cast<int16_t>(le16(b + i));
        i += 2;
        if (c > 0) {
            size_t bytes = static_cast<size_t>(c) * pixel;
            // A copy that overruns the block keeps its whole pixels only: 5 pixels of 3 bytes with
            // 10 bytes left copies 9, then the block ends.
            if (i + bytes > n) bytes = (n - i) / pixel * pixel;
            out->put_bytes(b + i, bytes);
            i += bytes;
            if (bytes < static_cast<size_t>(c) * pixel) return;
        } else {
            if (i + pixel > n) return;
            for (int32_t k = 0; k < -c && out->at < out->size; k++) out->put_bytes(b + i, pixel);
            i += pixel;
        }
    }
}

}  // namespace

value_cell codec_pic_read(value_cell file, script_context* ctx) {
    (void)ctx;
    auto r = std::make_unique<codec_reader>();
    codec_reader_init(r.get(), file);
    uint8_t h[HEADER_BYTES];
    if (codec_read(r.get(), h, sizeof h) != sizeof h) return cell_from_int32(0);
    uint8_t format = h[11];
    if (le16(h) != 0x1234 || !((format >= '1' && format <= '4') || format == 0xFF)) return cell_from_int32(0);
    int32_t width = std::max<int32_t>(0, static_cast<int16_t>(le16(h + 2)));
    int32_t height = std::max<int32_t>(0, static_cast<int16_t>(le16(h + 4)));
    int32_t bits = h[10];
    int32_t palette_length = std::max<int32_t>(0, static_cast<int16_t>(le16(h + 15)));
    uint8_t raw[768] = {};
    size_t used = std::min<int32_t>(palette_length, 768);
    codec_read(r.get(), raw, used);
    // Palette bytes past 768 are still skipped, because the block count follows directly after
    // them.
    codec_skip(r.get(), static_cast<size_t>(palette_length) - used);

    int64_t stride = plat::surface_stride(width, bits);
    // The blocks fill rows of (bits x width + 7) / 8 bytes.
    int64_t filled = (int64_t{bits} * width + 7) / 8 * height;
    // Must come before the image and work buffer are allocated, since a few header bytes can claim
    // a huge picture.
    if (stride < 0 || !plat::surface_bits_valid(bits) ||
        !codec_size_plausible(filled, codec_left(r.get()), pic_expansion(bits)))
        return cell_from_int32(0);
    uint32_t handle;
    if (bits == 8) {
        uint32_t palette[256];
        for (int32_t i = 0; i < 256; i++) {
            // Rotates left by two to widen 6-bit levels: 63 becomes 252.
            auto rot = [](uint8_t v) { return static_cast<uint32_t>(((v << 2) | (v >> 6)) & 0xFF); };
            palette[i] = rot(raw[i * 3]) << 16 | rot(raw[i * 3 + 1]) << 8 | rot(raw[i * 3 + 2]);
        }
        handle = image_create_like_current(nullptr, width, height, 8, 256, palette);
    } else {
        handle = image_create_like_current(nullptr, width, height, bits, 0, nullptr);
    }
    image_object* im = image_of(handle);
    if (!im) return cell_from_int32(0);
    im->text.offset_x = static_cast<int16_t>(le16(h + 6));
    im->text.offset_y = static_cast<int16_t>(le16(h + 8));
    // A picture without area is still returned as an image, offsets included, with no blocks read.
    if (!im->pixels || width == 0 || height == 0) return cell_ref(handle);

    size_t row_bytes = (static_cast<size_t>(bits) * static_cast<size_t>(width) + 7) / 8;
    // Starts zeroed, so rows that the blocks never reach stay 0.
    std::vector<uint8_t> work(row_bytes * static_cast<size_t>(height));
    pic_output out{work.data(), work.size(), 0};
    uint8_t count_bytes[2];
    int32_t blocks = codec_read(r.get(), count_bytes, 2) == 2 ? le16(count_bytes) : 0;
    std::vector<uint8_t> block(65535);
    for (int32_t k = 0; k < blocks && out.at < out.size; k++) {
        uint8_t head[4];
        if (codec_read(r.get(), head, 4) != 4) break;
        // The length counts its own 4-byte head, so a smaller one would wrap in the subtraction
        // below. The largest, 65535, leaves 65531 bytes, which fits the block buffer.
        size_t length = le16(head);
        if (length < 4) break;
        size_t got = codec_read(r.get(), block.data(), length - 4);
        if (bits <= 8) decode_bytes(block.data(), got, &out);
        else if (bits == 16 || bits == 24 || bits == 32) decode_pixels(block.data(), got, static_cast<size_t>(bits / 8), &out);
        // A short read is decoded as far as it goes, then ends the picture.
        if (got != length - 4) break;
    }
    // The first decoded row is the bottom row, as in the image's memory.
    for (int32_t y = 0; y < height; y++)
        std::memcpy(im->pixels + static_cast<ptrdiff_t>(y) * im->stride, work.data() + static_cast<size_t>(y) * row_bytes,
                    row_bytes);
    return cell_ref(handle);
}
