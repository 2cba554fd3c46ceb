/*
 * Reads BMP files into images and writes images as BMP files. The reader collects sizes, depth and
 * palette from the headers, refuses implausible ones before making an image, then reads the pixels
 * straight into its memory, bottom row first. The writer works out the sizes of header, palette
 * and pixels in advance, because the file header at the front already states them. The imagesave
 * keyword reaches the writer through save_bmp.
 */
#include "graphics/codec_bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/files/file_device.h"
#include "graphics/codec_io.h"
#include "graphics/image_object.h"
#include "graphics/image_save.h"

namespace {

constexpr int32_t FILE_HEADER_BYTES = 14;
// Bytes of the info header that are kept; a longer header's remainder is skipped.
constexpr int32_t INFO_HEADER_MAX = 124;

// Each byte of an uncompressed file holds one byte of pixels; a cut file may still
// make its image, up to twice the bytes it has.
constexpr int64_t BMP_EXPANSION = 2;

}  // namespace

value_cell codec_bmp_read(value_cell file, script_context* ctx) {
    (void)ctx;
    auto r = std::make_unique<codec_reader>();
    codec_reader_init(r.get(), file);
    // The four extra bytes are the info header's size field, which decides how the rest is parsed.
    // From here on that field counts as read, hence the offsets of 4 below.
    uint8_t fh[FILE_HEADER_BYTES + 4];
    if (codec_read(r.get(), fh, sizeof fh) != sizeof fh) return cell_from_int32(0);
    uint32_t file_size = le32(fh + 2), pixel_offset = le32(fh + 10), header_size = le32(fh + 14);

    // Zeroed so that fields a short header lacks read as 0.
    uint8_t h[INFO_HEADER_MAX] = {};
    int32_t width, height, bits;
    int32_t palette_entry_bytes = 4;
    if (header_size == 12) {
        // The old core header: 16-bit sizes, three-byte palette entries.
        uint8_t core[8];
        if (codec_read(r.get(), core, 8) != 8) return cell_from_int32(0);
        width = le16(core);
        height = static_cast<int16_t>(le16(core + 2));
        bits = le16(core + 6);
        palette_entry_bytes = 3;
    } else {
        // The bit count ends at byte 16, so a shorter header could not supply it.
        if (header_size < 16) return cell_from_int32(0);
        // A 40-byte header keeps 36 bytes and skips none; a 200-byte one keeps 120 and skips 76.
        size_t keep = std::min<uint32_t>(header_size, INFO_HEADER_MAX) - 4;
        if (codec_read(r.get(), h + 4, keep) != keep) return cell_from_int32(0);
        codec_skip(r.get(), header_size - 4 - keep);
        width = static_cast<int32_t>(le32(h + 4));
        height = static_cast<int32_t>(le32(h + 8));
        bits = le16(h + 14);
    }
    bool top_down = height < 0;
    // A negative height marks rows stored top first. INT32_MIN has no positive counterpart, so it
    // becomes 0 instead of overflowing.
    if (top_down) height = height == INT32_MIN ? 0 : -height;
    if (width < 0) return cell_from_int32(0);

    uint32_t palette[256] = {};
    int32_t palette_count = 0;
    int32_t depth = bits;
    if (bits <= 8) {
        if (bits != 1 && bits != 4 && bits != 8) return cell_from_int32(0);
        // The full palette for the depth is read, whatever colour count the header gives. If the
        // file's palette is shorter, this runs into the pixels, and the seek to pixel_offset below
        // puts the position right.
        palette_count = 1 << bits;
        uint8_t raw[256 * 4] = {};
        codec_read(r.get(), raw, static_cast<size_t>(palette_count * palette_entry_bytes));
        for (int32_t i = 0; i < palette_count; i++) {
            const uint8_t* e = raw + i * palette_entry_bytes;
            palette[i] = static_cast<uint32_t>(e[2]) << 16 | e[1] << 8 | e[0];
        }
    } else if (bits == 32 && header_size >= 60 && le32(h + 56) == 2) {
        depth = -32;
    }

    // An offset of 0 means that the pixels follow at the current position.
    if (pixel_offset != 0) {
        if (pixel_offset > r->length) return cell_from_int32(0);
        if (!codec_seek(r.get(), pixel_offset)) return cell_from_int32(0);
    }
    int64_t stride = plat::surface_stride(width, bits);
    if (stride < 0) return cell_from_int32(0);
    int64_t pixel_bytes = stride * height;
    // Checked before the image is made, so that a tiny file claiming huge sizes does not cause a
    // huge allocation.
    if (!codec_size_plausible(pixel_bytes, codec_left(r.get()), BMP_EXPANSION)) return cell_from_int32(0);

    uint32_t handle = image_create_like_current(nullptr, width, height, depth, bits <= 8 ? palette_count : 0,
                                                bits <= 8 ? palette : nullptr);
    image_object* im = image_of(handle);
    if (!im) return cell_from_int32(0);
    // Carries over compression, resolution and colour counts. The image size at offset 20 is left
    // out.
    for (int off : {16, 24, 28, 32, 36}) std::memcpy(im->header + off, h + off, 4);
    if (header_size == 12) std::memset(im->header + 16, 0, 4);

    // Bytes beyond the size the file header states are not read as pixels: with a stated size of
    // 1000 and 54 consumed, at most 946 are taken.
    int64_t limit = static_cast<int64_t>(file_size) - r->consumed;
    int64_t want = std::clamp<int64_t>(limit, 0, pixel_bytes);
    if (im->pixels && want > 0) codec_read(r.get(), im->pixels, static_cast<size_t>(want));
    if (top_down && im->pixels && height > 1) {
        // Stored top row first: turn the rows so that memory holds the bottom row first.
        auto tmp = std::make_unique<uint8_t[]>(static_cast<size_t>(stride));
        // The rows swap pairwise from both ends; with an odd height the middle row stays put.
        for (int32_t a = 0, b = height - 1; a < b; a++, b--) {
            uint8_t* ra = im->pixels + static_cast<ptrdiff_t>(a) * stride;
            uint8_t* rb = im->pixels + static_cast<ptrdiff_t>(b) * stride;
            std::memcpy(tmp.get(), ra, static_cast<size_t>(stride));
            std::memcpy(ra, rb, static_cast<size_t>(stride));
            std::memcpy(rb, tmp.get(), static_cast<size_t>(stride));
        }
    }
    return cell_ref(handle);
}

bool codec_bmp_write(value_cell file, const image_object* im) {
    if (!im) return false;
    int32_t bits = image_header_bits(im);
    int32_t height = image_header_height(im);
    // Capped so that the copy below fits into h.
    uint32_t header_size = std::min<uint32_t>(le32(im->header), IMAGE_HEADER_BYTES);
    // Four bytes for each colour the depth allows. An 8-bit image with a 40-byte header has 1024
    // palette bytes, so its pixels start at 14 + 40 + 1024 = 1078.
    uint32_t p = bits >= 1 && bits <= 8 ? 4u << bits : 0;
    uint32_t s = im->pixels ? static_cast<uint32_t>(height) * static_cast<uint32_t>(im->stride) : 0;
    auto w = std::make_unique<codec_writer>();
    codec_writer_init(w.get(), file);
    uint8_t fh[FILE_HEADER_BYTES] = {'B', 'M'};
    put_le32(fh + 2, FILE_HEADER_BYTES + header_size + p + s);
    put_le32(fh + 10, FILE_HEADER_BYTES + header_size + p);
    codec_write(w.get(), fh, sizeof fh);
    uint8_t h[IMAGE_HEADER_BYTES];
    std::memcpy(h, im->header, header_size);
    // The pixel size goes into the copy alone; the image's own header is not changed.
    put_le32(h + 20, s);
    codec_write(w.get(), h, header_size);
    for (uint32_t i = 0; i < p / 4; i++) {
        uint8_t e[4];
        // Clears the fourth byte of the entry, which the format reserves.
        put_le32(e, im->palette[i] & 0xFFFFFF);
        codec_write(w.get(), e, 4);
    }
    if (s) codec_write(w.get(), im->pixels, s);
    return codec_flush(w.get());
}

namespace {

int32_t save_bmp(script_context* ctx, value_cell file, image_object* im, int32_t quality) {
    (void)ctx;
    (void)quality;
    // Compressed and metafile images hold no pixels to store. Write errors are not
    // reported.
    if (!handle_is_null(file) && image_header_size_image(im) == 0) codec_bmp_write(file, im);
    return 0;
}

}  // namespace

void kw_imagesave(script_context* ctx) { image_save_frames(ctx, "bmp", false, save_bmp); }
