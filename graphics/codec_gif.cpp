/*
 * Turns GIF data into images and images into GIF data. The reader walks the blocks in file order,
 * holds a control block's delay and transparent index for the next image, gathers that image's
 * sub-blocks, decodes them to one byte per pixel and places the rows. The writer merges equal
 * palette colours and packs the pixels with a hashed string table. Reader and writer must widen
 * their codes at the same moment, so the width steps in lzw_decode, lzw_pixel_bound and output
 * belong together.
 */
#include "graphics/codec_gif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/array.h"
#include "engine/object_table.h"
#include "engine/files/file_device.h"
#include "graphics/codec_io.h"
#include "graphics/image_object.h"
#include "graphics/image_save.h"

namespace {

constexpr int32_t LZW_CODES = 4096;
// Bytes of pixels per file that images may hold beyond what their data can fill: a
// cut or damaged file keeps small blank images, but never many large ones.
constexpr int64_t GIF_BLANK_BYTES = 65536;

// Passes over data sub-blocks up to and with the zero-length one.
void skip_sub_blocks(codec_reader* r) {
    for (;;) {
        int32_t len = codec_byte(r);
        if (len <= 0) return;
        if (codec_skip(r, static_cast<size_t>(len)) != static_cast<size_t>(len)) return;
    }
}

void read_colour_table(codec_reader* r, int32_t count, uint32_t* palette) {
    // count is at most 256, so 768 bytes hold the largest table. After a short read only whole
    // entries count: with 7 bytes of a 4-colour table, entries 0 and 1 are kept and the other two
    // become black.
    uint8_t raw[256 * 3] = {};
    size_t got = codec_read(r, raw, static_cast<size_t>(count) * 3);
    for (int32_t i = 0; i < count; i++) {
        const uint8_t* e = raw + i * 3;
        palette[i] = static_cast<size_t>(i) * 3 + 3 <= got ? static_cast<uint32_t>(e[0]) << 16 | e[1] << 8 | e[2] : 0;
    }
}

// A code's string is stored as the code of its beginning plus its last byte. Keeping the first
// byte and the length as well lets the decoder build a new entry, and emit place a string, without
// walking the chain first.
struct lzw_tables {
    uint16_t prefix[LZW_CODES];
    uint8_t suffix[LZW_CODES];
    uint8_t first[LZW_CODES];
    uint16_t length[LZW_CODES];
    uint8_t stack[LZW_CODES];
};

// Writes the string of a code at out[p..], cut at n; the new p.
size_t emit(const lzw_tables* t, int32_t code, uint8_t* out, size_t p, size_t n) {
    size_t len = t->length[code];
    if (p + len <= n) {
        for (size_t k = len; k-- > 0;) {
            out[p + k] = t->suffix[code];
            code = t->prefix[code];
        }
        return p + len;
    }
    // The string would run past the image. It is unrolled aside first, because the walk starts
    // with the very pixels that are to be dropped, and only its first n - p bytes are copied.
    uint8_t stack[LZW_CODES];
    for (size_t k = len; k-- > 0;) {
        stack[k] = t->suffix[code];
        code = t->prefix[code];
    }
    size_t k = std::min(len, n - p);
    std::memcpy(out + p, stack, k);
    return p + k;
}

// The most pixels an LZW stream of `bytes` bytes with minimum code size m can yield.
// Between two clear codes the j-th code stands for at most j pixels (each new string
// is one longer than the string before it), and for at most 4095; its width s_j
// follows from the count of codes in the table. No code thus yields more than
// max(min(j, 4095) / s_j) pixels per bit, j up to the longest run the bits can hold.
int64_t lzw_pixel_bound(int32_t m, size_t bytes) {
    if (m < 0 || m > 11) return 0;
    const int64_t bits = static_cast<int64_t>(bytes) * 8;
    int32_t next = (1 << m) + 2, size = m + 1, limit = 1 << size;
    int64_t best_v = 0, best_s = 1, spent = 0;
    for (int64_t j = 1; spent + size <= bits; j++) {
        spent += size;
        int64_t v = std::min<int64_t>(j, LZW_CODES - 1);
        // Compares v / size with the best ratio so far by cross-multiplying, which avoids
        // fractions. With m = 8 and 9 bytes there are 72 bits for 8 codes of 9 bits; the best
        // ratio is 8 / 9 and the bound 72 * 8 / 9 = 64 pixels.
        if (v * best_s > best_v * size) {
            best_v = v;
            best_s = size;
        }
        // Full-width codes of the longest strings: no later code does better.
        if (v == LZW_CODES - 1 && size == 12) break;
        if (j >= 2 && next < LZW_CODES) {
            next++;
            if (next >= limit && limit < LZW_CODES) {
                size++;
                limit <<= 1;
            }
        }
    }
    return bits * best_v / best_s;
}

// Decodes the concatenated data of an image into n pixels (the rest stays 0).
void lzw_decode(int32_t min_size, const uint8_t* data, size_t bytes, uint8_t* out, size_t n) {
    auto t = std::make_unique<lzw_tables>();
    const int32_t clear = 1 << min_size, end = clear + 1;
    for (int32_t i = 0; i < clear; i++) {
        t->prefix[i] = 0;
        t->suffix[i] = static_cast<uint8_t>(i);
        t->first[i] = static_cast<uint8_t>(i);
        t->length[i] = 1;
    }
    int32_t next = clear + 2, size = min_size + 1, limit = 1 << size;
    int32_t prev = -1;
    uint64_t total_bits = static_cast<uint64_t>(bytes) * 8, bit = 0;
    size_t p = 0;
    while (p < n) {
        if (bit + static_cast<uint64_t>(size) > total_bits) break;
        // Codes are at most 12 bits: three bytes always hold one.
        size_t at = static_cast<size_t>(bit >> 3);
        uint32_t word = data[at];
        if (at + 1 < bytes) word |= static_cast<uint32_t>(data[at + 1]) << 8;
        if (at + 2 < bytes) word |= static_cast<uint32_t>(data[at + 2]) << 16;
        int32_t code = static_cast<int32_t>((word >> (bit & 7)) & ((1u << size) - 1));
        bit += static_cast<uint64_t>(size);
        if (code == clear) {
            // Lowering next is enough to empty the table: entries at or above it are not read
            // before they are written again, and the roots below clear never change.
            next = clear + 2;
            size = min_size + 1;
            limit = 1 << size;
            prev = -1;
            continue;
        }
        if (code == end) break;
        if (prev < 0) {
            // A first code that is no root is damaged data: the image ends.
            if (code > clear) break;
            out[p++] = static_cast<uint8_t>(code);
            prev = code;
            continue;
        }
        uint8_t c0;
        int32_t made = next;
        // A code not yet in the table stands for the entry this step is about to make: the
        // previous string plus its own first pixel. With 8-bit roots the codes 5, 258 give 5, then
        // 5 5, and entry 258 becomes 5 5. Codes further beyond the table are treated the same way.
        if (code < next) {
            p = emit(t.get(), code, out, p, n);
            c0 = t->first[code];
        } else {
            p = emit(t.get(), prev, out, p, n);
            c0 = t->first[prev];
            if (p < n) out[p++] = c0;
        }
        if (next < LZW_CODES) {
            t->prefix[next] = static_cast<uint16_t>(prev);
            t->suffix[next] = c0;
            t->first[next] = t->first[prev];
            t->length[next] = static_cast<uint16_t>(t->length[prev] + 1);
            next++;
            // The width grows once the next entry no longer fits it. At 12 bits limit is 4096 and
            // growth ends; a full table is then used unchanged until a clear code comes.
            if (next >= limit && limit < LZW_CODES) {
                size++;
                limit <<= 1;
            }
        }
        prev = code < made ? code : made;
        if (prev >= next) prev = next - 1;
    }
}

// Reads one image's data and makes its image; NIL when it cannot be made, or when it
// is larger than its data can fill and the file's allowance for blank pixels is spent.
uint32_t decode_image(codec_reader* r, int32_t width, int32_t height, int32_t count, const uint32_t* palette,
                      bool interlaced, int64_t* blank_left) {
    // All sub-blocks are read before the image can be refused, so the caller finds the next block
    // even when no image comes of this one.
    int32_t min_size = codec_byte(r);
    std::vector<uint8_t> data;
    while (min_size >= 0) {
        int32_t len = codec_byte(r);
        if (len <= 0) break;
        size_t at = data.size();
        data.resize(at + static_cast<size_t>(len));
        size_t got = codec_read(r, data.data() + at, static_cast<size_t>(len));
        if (got != static_cast<size_t>(len)) {
            data.resize(at + got);
            break;
        }
    }
    uint32_t pal[256];
    std::memcpy(pal, palette, sizeof pal);
    int32_t bits = 8;
    int32_t set_for = -1;
    // Pure black and white becomes a 1-bit image whose entry 1 is white. set_for is the file's
    // index for white: when the file lists white first, index 0 sets the bit.
    if (count == 2 && pal[0] == 0 && pal[1] == 0xFFFFFF) {
        bits = 1;
        set_for = 1;
    } else if (count == 2 && pal[0] == 0xFFFFFF && pal[1] == 0) {
        bits = 1;
        set_for = 0;
        pal[0] = 0;
        pal[1] = 0xFFFFFF;
    }
    int64_t stride = plat::surface_stride(width, bits);
    if (stride < 0) return NIL_HANDLE;
    int64_t pixels = int64_t{width} * height;
    // Only an image that its data cannot fill is charged to the allowance, which all images of the
    // file share. With a stride of 100 bytes, six empty images of 100 rows take 60000 of the 65536
    // bytes and a seventh is refused.
    if (pixels > lzw_pixel_bound(min_size, data.size())) {
        int64_t bytes = stride * height;
        if (bytes > *blank_left) return NIL_HANDLE;
        *blank_left -= bytes;
    }
    uint32_t handle = image_create_like_current(nullptr, width, height, bits, count, pal);
    image_object* im = image_of(handle);
    if (!im) return NIL_HANDLE;
    if (min_size > 11 || data.empty() || !im->bitmap || width == 0 || height == 0) return handle;
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> pix(n);
    lzw_decode(min_size, data.data(), data.size(), pix.data(), n);
    // Rows in decoding order, placed in the picture (row 0 at the top).
    int32_t k = 0;
    // Interlaced rows come in four passes. For a height of 10 they are 0 8, then 4, then 2 6, then
    // 1 3 5 7 9; k counts decoded rows while y names the row in the picture.
    static const int32_t pass_start[4] = {0, 4, 2, 1}, pass_step[4] = {8, 8, 4, 2};
    int32_t passes = interlaced ? 4 : 1;
    for (int32_t pass = 0; pass < passes; pass++) {
        int32_t y0 = interlaced ? pass_start[pass] : 0, dy = interlaced ? pass_step[pass] : 1;
        for (int32_t y = y0; y < height; y += dy, k++) {
            const uint8_t* src = pix.data() + static_cast<size_t>(k) * static_cast<size_t>(width);
            uint8_t* row = plat::surface_row(im->bitmap, y);
            if (bits == 8) {
                std::memcpy(row, src, static_cast<size_t>(width));
            } else {
                for (int32_t x = 0; x < width; x++)
                    if (src[x] == set_for) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
    }
    return handle;
}

// The mask of the pixels whose index is `index`: rows top-down, mask_stride bytes.
void make_transparency_mask(image_object* im, int32_t index) {
    int32_t w = image_header_width(im), h = image_header_height(im);
    if (!im->bitmap || w <= 0 || h <= 0) return;
    std::vector<uint8_t> mask(static_cast<size_t>(im->mask_stride) * static_cast<size_t>(h));
    int32_t bits = image_header_bits(im);
    // A 1-bit frame holds bit 1 for palette entry 1 (white).
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* row = plat::surface_row(im->bitmap, y);
        uint8_t* m = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(im->mask_stride);
        for (int32_t x = 0; x < w; x++) {
            int32_t v = bits == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (v == index) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    image_create_mask(im, mask.data());
}

}  // namespace

// Converts with 24 fraction bits and then multiplies by 256, so the low byte is 0: d = 10 gives
// 1677721 * 256 = 429496576, just under a tenth of a second. Delays of 1 or less become 1/30
// second.
uint64_t gif_frame_delay(int32_t d) {
    if (d <= 1) return 0x08888888u;
    return (static_cast<uint64_t>(d) * (uint64_t{1} << 24) / 100) * 256;
}

value_cell codec_gif_read(value_cell file) {
    auto r = std::make_unique<codec_reader>();
    codec_reader_init(r.get(), file);
    uint8_t head[13];
    if (codec_read(r.get(), head, sizeof head) != sizeof head) return cell_from_int32(0);
    uint32_t global[256] = {};
    int32_t global_count = 0;
    if (head[10] & 0x80) {
        global_count = 2 << (head[10] & 7);
        read_colour_table(r.get(), global_count, global);
    }
    int32_t transparent = -1, delay = -1;
    int64_t blank_left = GIF_BLANK_BYTES;
    // The first frame waits in single, and the list comes into being only with the second, so a
    // still picture is returned as an image and not as a list of one.
    uint32_t single = NIL_HANDLE;
    value_cell list = NIL_CELL;
    for (;;) {
        int32_t b = codec_byte(r.get());
        if (b < 0 || b == ';') break;
        if (b == '!') {
            int32_t label = codec_byte(r.get());
            if (label < 0) break;
            if (label == 0xF9) {
                int32_t len = codec_byte(r.get());
                // A length of 0 is already the terminator; calling skip_sub_blocks now would eat
                // into the next block.
                if (len <= 0) continue;
                uint8_t sub[255];
                size_t got = codec_read(r.get(), sub, static_cast<size_t>(len));
                if (got >= 4) {
                    delay = le16(sub + 1);
                    if (sub[0] & 1) transparent = sub[3];
                }
                if (got != static_cast<size_t>(len)) break;
            }
            skip_sub_blocks(r.get());
            continue;
        }
        if (b != ',') continue;
        uint8_t d[9];
        if (codec_read(r.get(), d, sizeof d) != sizeof d) break;
        int32_t left = le16(d), top = le16(d + 2), width = le16(d + 4), height = le16(d + 6);
        uint32_t local[256] = {};
        int32_t count = global_count;
        const uint32_t* palette = global;
        if (d[8] & 0x80) {
            count = 2 << (d[8] & 7);
            read_colour_table(r.get(), count, local);
            palette = local;
        }
        uint32_t handle = decode_image(r.get(), width, height, count, palette, (d[8] & 0x40) != 0, &blank_left);
        if (image_object* im = image_of(handle)) {
            im->text.offset_x = left;
            im->text.offset_y = top;
            if (transparent >= 0) {
                // A 1-bit frame holds bit 1 for the index that became white.
                int32_t index = transparent;
                // decode_image swapped the two entries when white came first, so the index is
                // swapped too. An index above 1, such as 5, turns into -4 and matches no pixel.
                if (image_header_bits(im) == 1 && count == 2 && palette[0] == 0xFFFFFF) index = 1 - transparent;
                make_transparency_mask(im, index);
            }
            if (delay >= 0) im->frame_delay = gif_frame_delay(delay);
            if (single == NIL_HANDLE && cell_is_nil(list)) {
                single = handle;
            } else {
                if (cell_is_nil(list)) {
                    array_append(&list, cell_ref(single));
                    cell_release(cell_ref(single));
                    single = NIL_HANDLE;
                }
                array_append(&list, cell_ref(handle));
                cell_release(cell_ref(handle));
            }
        }
        transparent = delay = -1;
    }
    if (!cell_is_nil(list)) return list;
    if (single != NIL_HANDLE) return cell_ref(single);
    return cell_from_int32(0);
}

namespace {

// More slots than the 4096 codes, so a probe meets an empty one, and prime, so the probe steps can
// reach every slot. The first index is at most 4095, since a pixel shifted by 4 and a code both
// stay below 4096.
constexpr int32_t HASH_SIZE = 5003;
constexpr int32_t MAX_BITS = 12;

// accum holds the bits not yet written, lowest first, and bits their count. free_ent is the next
// code to assign. htab holds a string's key, or -1 for an empty slot, and codetab its code at the
// same index.
struct gif_encoder {
    codec_writer* w;
    uint32_t accum;
    int32_t bits;
    int32_t n_bits, maxcode, init_bits, clear_code, eof_code, free_ent;
    bool clear_flag;
    int32_t count;
    uint8_t packet[256];
    int32_t htab[HASH_SIZE];
    uint16_t codetab[HASH_SIZE];
};

int32_t max_code(int32_t n_bits) { return (1 << n_bits) - 1; }

void flush_packet(gif_encoder* e) {
    // An empty packet must not be written: its length byte 0 would end the image data.
    if (e->count == 0) return;
    codec_put(e->w, static_cast<uint8_t>(e->count));
    codec_write(e->w, e->packet, static_cast<size_t>(e->count));
    e->count = 0;
}

void char_out(gif_encoder* e, uint8_t c) {
    e->packet[e->count++] = c;
    if (e->count >= 254) flush_packet(e);
}

void output(gif_encoder* e, int32_t code) {
    e->accum &= (1u << e->bits) - 1;
    e->accum |= static_cast<uint32_t>(code) << e->bits;
    e->bits += e->n_bits;
    while (e->bits >= 8) {
        char_out(e, static_cast<uint8_t>(e->accum));
        e->accum >>= 8;
        e->bits -= 8;
    }
    // Tested after the code is written, so this code still has the old width. Starting at 9 bits,
    // free_ent is 512 at the 255th code after the clear and the 256th has 10 bits, just as in
    // lzw_decode.
    if (e->free_ent > e->maxcode || e->clear_flag) {
        if (e->clear_flag) {
            e->n_bits = e->init_bits;
            e->maxcode = max_code(e->n_bits);
            e->clear_flag = false;
        } else {
            e->n_bits++;
            // At 12 bits maxcode becomes 4096, which free_ent cannot exceed, so there is no 13-bit
            // step.
            e->maxcode = e->n_bits == MAX_BITS ? 1 << MAX_BITS : max_code(e->n_bits);
        }
    }
    if (code == e->eof_code) {
        while (e->bits > 0) {
            char_out(e, static_cast<uint8_t>(e->accum));
            e->accum >>= 8;
            e->bits -= 8;
        }
        flush_packet(e);
    }
}

void compress(gif_encoder* e, int32_t init_bits, const uint8_t* px, size_t n) {
    e->init_bits = init_bits;
    e->n_bits = init_bits;
    e->maxcode = max_code(init_bits);
    e->clear_code = 1 << (init_bits - 1);
    e->eof_code = e->clear_code + 1;
    e->free_ent = e->clear_code + 2;
    e->clear_flag = false;
    e->accum = 0;
    e->bits = 0;
    e->count = 0;
    std::fill(std::begin(e->htab), std::end(e->htab), -1);
    const int32_t hshift = 4;
    // Needs at least one pixel, and pixel values below clear_code, since larger ones would read as
    // control codes or strings.
    int32_t ent = px[0];
    output(e, e->clear_code);
    for (size_t k = 1; k < n; k++) {
        int32_t c = px[k];
        // The key joins the next pixel with the code of the string so far; ent stays below 4096,
        // so keys are unique. Pixel 3 after code 258 gives the key 12546 and the slot 48 ^ 258 =
        // 306.
        int32_t fcode = (c << MAX_BITS) + ent;
        int32_t i = (c << hshift) ^ ent;
        if (e->htab[i] == fcode) {
            ent = e->codetab[i];
            continue;
        }
        bool found = false;
        if (e->htab[i] >= 0) {
            // On a collision the step depends on the slot: 306 steps back by 4697, wrapping to
            // 612. Slot 0 needs its own step, since 5003 would lead back to 0.
            int32_t disp = i == 0 ? 1 : HASH_SIZE - i;
            do {
                i -= disp;
                if (i < 0) i += HASH_SIZE;
                if (e->htab[i] == fcode) {
                    ent = e->codetab[i];
                    found = true;
                    break;
                }
            } while (e->htab[i] >= 0);
        }
        if (found) continue;
        output(e, ent);
        ent = c;
        if (e->free_ent < 1 << MAX_BITS) {
            e->codetab[i] = static_cast<uint16_t>(e->free_ent++);
            e->htab[i] = fcode;
        } else {
            std::fill(std::begin(e->htab), std::end(e->htab), -1);
            e->free_ent = e->clear_code + 2;
            // The flag must be set before the clear code goes out: output writes that code at the
            // old width and then returns to the first one.
            e->clear_flag = true;
            output(e, e->clear_code);
        }
    }
    output(e, ent);
    output(e, e->eof_code);
}

}  // namespace

bool codec_gif_write(value_cell file, const uint8_t* pixels, int32_t width, int32_t height,
                     const uint32_t* palette, int32_t colour_count) {
    // The encoder starts from the first pixel: an image without pixels is not written.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    colour_count = std::clamp(colour_count, 1, 256);
    // Equal colours share one index, which can shrink the table: red, blue, red gives the map 0,
    // 1, 0 and two distinct colours.
    uint8_t map[256] = {};
    uint32_t distinct[256] = {};
    int32_t ndistinct = 0;
    for (int32_t i = 0; i < colour_count; i++) {
        uint32_t c = palette[i] & 0xFFFFFF;
        int32_t j = 0;
        while (j < ndistinct && distinct[j] != c) j++;
        if (j == ndistinct) distinct[ndistinct++] = c;
        map[i] = static_cast<uint8_t>(j);
    }
    // The table size must be a power of two: 5 colours give n = 3, so 8 entries, the last three
    // black.
    int32_t n = 1;
    while (n < 8 && (1 << n) < ndistinct) n++;
    int32_t min_code = std::max(n, 2);
    auto w = std::make_unique<codec_writer>();
    codec_writer_init(w.get(), file);
    uint8_t head[13] = {'G', 'I', 'F', '8', '7', 'a'};
    put_le16(head + 6, static_cast<uint32_t>(width));
    put_le16(head + 8, static_cast<uint32_t>(height));
    head[10] = static_cast<uint8_t>(0xF0 | (n - 1));
    codec_write(w.get(), head, sizeof head);
    for (int32_t i = 0; i < 1 << n; i++) {
        uint32_t c = i < ndistinct ? distinct[i] : 0;
        uint8_t e[3] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
        codec_write(w.get(), e, 3);
    }
    uint8_t desc[11] = {','};
    put_le16(desc + 5, static_cast<uint32_t>(width));
    put_le16(desc + 7, static_cast<uint32_t>(height));
    desc[10] = static_cast<uint8_t>(min_code);
    codec_write(w.get(), desc, sizeof desc);
    size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> px(total);
    // Pixels beyond the palette become index 0, which keeps the map lookup and the encoder in
    // range.
    for (size_t k = 0; k < total; k++) px[k] = pixels[k] < colour_count ? map[pixels[k]] : 0;
    auto e = std::make_unique<gif_encoder>();
    e->w = w.get();
    compress(e.get(), min_code + 1, px.data(), total);
    codec_put(w.get(), 0);
    codec_put(w.get(), ';');
    return codec_flush(w.get());
}

namespace {

int32_t save_gif(script_context* ctx, value_cell file, image_object* im, int32_t quality) {
    (void)quality;
    if (handle_is_null(file) || image_header_size_image(im) != 0 || !im->dc) return 0;
    int32_t width = image_header_width(im), height = image_header_height(im), bits = image_header_bits(im);
    if (width <= 0 || height <= 0) return 0;
    uint32_t used = le32(im->header + 32);
    int32_t count = used ? static_cast<int32_t>(std::min<uint32_t>(used, 256)) : 256;
    image_object* src = im;
    uint32_t copy = NIL_HANDLE;
    if (bits != 8) {
        copy = image_create(ctx, width, height, 8, 0, nullptr, nullptr, nullptr, im);
        image_object* c = image_of(copy);
        if (!c || !c->bitmap) {
            cell_release(cell_ref(copy));
            return 0;
        }
        if (bits == 1) {
            // The copy's first two palette entries are set to black and white, since unpacking
            // each bit gives index 0 or 1.
            count = 2;
            c->palette[0] = 0;
            c->palette[1] = 0xFFFFFF;
            image_palette_changed(c);
            for (int32_t y = 0; y < height; y++) {
                const uint8_t* s = plat::surface_row(im->dc, y);
                uint8_t* d = plat::surface_row(c->bitmap, y);
                for (int32_t x = 0; x < width; x++) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
            }
        } else {
            // The copy holds the grey ramp: all of its 256 entries are in use.
            count = 256;
            plat::surface_blit(c->bitmap, 0, 0, width, height, im->dc, 0, 0, plat::RasterOp::copy);
        }
        src = c;
    }
    // codec_gif_write takes rows without padding, so each is copied out of its surface on its own.
    std::vector<uint8_t> buf(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; y++)
        std::memcpy(buf.data() + static_cast<size_t>(y) * static_cast<size_t>(width), plat::surface_row(src->dc, y),
                    static_cast<size_t>(width));
    codec_gif_write(file, buf.data(), width, height, src->palette, count);
    if (copy != NIL_HANDLE) cell_release(cell_ref(copy));
    return 0;
}

}  // namespace

void kw_imagesavegif(script_context* ctx) { image_save_frames(ctx, "gif", false, save_gif); }
