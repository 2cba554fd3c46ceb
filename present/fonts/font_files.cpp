#include "present/fonts/font_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/files/file_device.h"
#include "engine/object_table.h"

namespace {

// Where a reader takes its bytes: an open file or a block in memory.
struct font_input {
    value_cell file;
    const uint8_t* bytes;
    size_t size, pos;
};

uint32_t input_read(font_input* in, void* buffer, uint32_t n) {
    if (!in->bytes) return file_read(in->file, buffer, n);
    size_t take = std::min<size_t>(n, in->size - in->pos);
    std::memcpy(buffer, in->bytes + in->pos, take);
    in->pos += take;
    return static_cast<uint32_t>(take);
}

// Bodies up to this size are allocated without asking the file's size first.
constexpr int64_t BODY_UNCHECKED = int64_t{1} << 20;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int16_t s16(const uint8_t* p) { return static_cast<int16_t>(u16(p)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Keeps every glyph's ink columns inside its cell, so that no reader of the table
// reaches past a row.
void clamp_glyphs(font_object* f) {
    int64_t limit = int64_t{f->cell_width} * (f->units_per_pixel > 0 ? f->units_per_pixel : 1);
    for (glyph_entry& g : f->glyphs) {
        g.ink_right = static_cast<int32_t>(std::clamp<int64_t>(g.ink_right, 0, limit));
        g.ink_left = std::clamp(g.ink_left, 0, g.ink_right);
    }
}

// Widens rows of 2 or 4 bits per pixel (high bits first) to 8-bit coverage, in place:
// the packed rows lie at the tail of the cell space, each unpacked row is written
// from its start, and a row is unpacked through a buffer of its own.
void widen_cells(uint8_t* cells, int32_t bits, int32_t width, int64_t rows) {
    int64_t packed_row = (int64_t{bits} * width + 7) / 8;
    int64_t from = rows * width - rows * packed_row;
    const int32_t per_byte = 8 / bits, scale = bits == 4 ? 17 : 85, mask = (1 << bits) - 1;
    uint8_t row[FONT_CELL_MAX];
    for (int64_t r = 0; r < rows; r++) {
        const uint8_t* src = cells + from + r * packed_row;
        for (int32_t x = 0; x < width; x++) {
            int32_t shift = 8 - bits * (x % per_byte + 1);
            row[x] = static_cast<uint8_t>(((src[x / per_byte] >> shift) & mask) * scale);
        }
        std::memcpy(cells + r * width, row, static_cast<size_t>(width));
    }
}

// Reads n bytes of cells stored with `bits` per pixel into a new font's 8-bit or
// original-depth cell space, which comes unzeroed: every byte is written, those a
// short read leaves as zeros. False on a read error.
template <class Read>
bool read_cells(font_object* f, int32_t stored_bits, int64_t stored_bytes, Read read) {
    if (!f->glyph_data || stored_bytes == 0) {
        if (f->glyph_data) std::memset(f->glyph_data, 0, f->glyph_bytes);
        return true;
    }
    uint8_t* at = f->glyph_data + (int64_t{f->glyph_bytes} - stored_bytes);
    int64_t done = 0;
    while (done < stored_bytes) {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(stored_bytes - done, int64_t{1} << 30));
        int32_t got = read(at + done, want);
        if (got < 0) return false;
        done += got;
        if (got < want) break;
    }
    std::memset(at + done, 0, static_cast<size_t>(stored_bytes - done));
    if (stored_bits == 2 || stored_bits == 4)
        widen_cells(f->glyph_data, stored_bits, f->cell_width, int64_t{f->char_count} * f->cell_height);
    return true;
}

uint32_t read_raw(font_input* in) {
    font_object head{};
    uint8_t* raw = reinterpret_cast<uint8_t*>(static_cast<font_header*>(&head));
    if (input_read(in, raw, 4) < 4 || std::memcmp(raw, "LMF", 3) != 0) return NIL_HANDLE;
    int32_t header_bytes = head.version == 0 ? FONT_HEADER_BYTES_V0 : FONT_HEADER_BYTES;
    input_read(in, raw + 4, static_cast<uint32_t>(header_bytes - 4));  // a short header reads as zeros
    int32_t bits = head.bits_per_pixel;
    if (bits == 0) bits = head.anti_aliased ? 8 : 1;
    if (head.first_char < 0 || head.char_count < 0 || head.first_char > 256 - head.char_count) return NIL_HANDLE;
    int64_t row = 0, stored = 0;
    if (!font_cell_sizes(bits, head.cell_width, head.cell_height, head.char_count, &row, &stored))
        return NIL_HANDLE;
    // The stored length must be what the header's sizes make.
    if (int64_t{head.glyph_bytes} != stored) return NIL_HANDLE;
    if (head.units_per_pixel <= 0) head.units_per_pixel = 1;
    head.bits_per_pixel = bits == 2 || bits == 4 ? 8 : bits;
    clamp_glyphs(&head);
    int64_t widened = int64_t{head.cell_width} * head.cell_height * head.char_count;
    uint32_t h = font_new_unfilled(bits == 2 || bits == 4 ? widened : stored, &head);
    font_object* f = font_of(h);
    if (!f) return NIL_HANDLE;
    if (!read_cells(f, bits, stored, [&](uint8_t* p, int32_t n) {
            return static_cast<int32_t>(input_read(in, p, static_cast<uint32_t>(n)));
        })) {
        cell_release(cell_ref(h));
        return NIL_HANDLE;
    }
    return h;
}

}  // namespace

uint32_t font_read_raw(value_cell file) {
    font_input in{file, nullptr, 0, 0};
    return read_raw(&in);
}

uint32_t font_read_raw_bytes(const uint8_t* bytes, size_t size) {
    if (!bytes) return NIL_HANDLE;
    font_input in{NIL_CELL, bytes, size, 0};
    return read_raw(&in);
}

uint32_t font_read_compressed(value_cell file) {
    uint8_t hd[36];
    if (file_read(file, hd, 36) < 36 || std::memcmp(hd, "QZF\x1A", 4) != 0) return NIL_HANDLE;
    if (crc32(0, hd, 32) != u32(hd + 32)) return NIL_HANDLE;
    font_object head{};
    head.first_char = u16(hd + 8);
    head.char_count = u16(hd + 10);
    head.cell_width = u16(hd + 12);
    head.cell_height = u16(hd + 14);
    int32_t trail = s16(hd + 16);
    head.gap_space = trail + s16(hd + 18);
    head.gap_line = s16(hd + 20);
    head.reserved = s16(hd + 22);
    int32_t bits = hd[28];
    bool deflated = hd[29] != 0;
    int32_t left_offset = s16(hd + 30);
    if (head.first_char > 256 - head.char_count) return NIL_HANDLE;
    int64_t row = 0, stored = 0;
    if (!font_cell_sizes(bits, head.cell_width, head.cell_height, head.char_count, &row, &stored))
        return NIL_HANDLE;
    head.bits_per_pixel = bits == 2 || bits == 4 ? 8 : bits;
    head.units_per_pixel = 1;

    if (deflated) {
        uint8_t skipped[8];
        if (file_read(file, skipped, 8) < 8) return NIL_HANDLE;
        // deflate makes at most 1032 bytes of a byte: a large body that the rest of the
        // file cannot hold is refused before anything is allocated for it.
        int64_t body = int64_t{head.char_count} * 6 + stored;
        if (body > BODY_UNCHECKED) {
            int64_t here = file_seek(file, 0, 1), end = file_seek(file, 0, 2);
            file_seek(file, here, 0);
            if (here >= 0 && end >= here && body > (end - here) * 1032 + 64) return NIL_HANDLE;
        }
    }
    inflate_stream stream;
    if (file_inflate_begin(&stream, file, deflated, true)) return NIL_HANDLE;
    uint32_t result = NIL_HANDLE;
    uint8_t tables[3][512] = {};
    int32_t table_bytes = head.char_count * 2;
    bool ok = true;
    for (auto& t : tables)
        if (table_bytes > 0 && file_inflate_read(&stream, t, table_bytes) < 0) ok = false;
    if (ok) {
        int32_t a[256] = {}, b[256] = {}, c[256] = {};
        for (int32_t i = 0; i < head.char_count; i++) {
            a[head.first_char + i] = u16(tables[0] + 2 * i);
            b[head.first_char + i] = u16(tables[1] + 2 * i);
            c[head.first_char + i] = u16(tables[2] + 2 * i);
        }
        int32_t widest = 0;
        for (int32_t code = 0; code < 256; code++) {
            glyph_entry& g = head.glyphs[code];
            g.ink_left = a[code];
            g.ink_right = b[code];
            g.offset = left_offset;
            g.trail = trail;
            g.advance = c[code] + trail;
            widest = std::max(widest, g.advance);
        }
        head.max_advance = widest;
        clamp_glyphs(&head);
        int64_t widened = int64_t{head.cell_width} * head.cell_height * head.char_count;
        uint32_t h = font_new_unfilled(bits == 2 || bits == 4 ? widened : stored, &head);
        if (font_object* f = font_of(h)) {
            // A short read at a cut stream is followed by the error: a cut body gives no font.
            auto read = [&](uint8_t* p, int32_t n) {
                int32_t got = file_inflate_read(&stream, p, n);
                uint8_t probe = 0;
                if (got >= 0 && got < n && file_inflate_read(&stream, &probe, 1) < 0) return -1;
                return got;
            };
            if (read_cells(f, bits, stored, read))
                result = h;
            else
                cell_release(cell_ref(h));
        }
    }
    file_inflate_end(&stream);
    return result;
}

uint32_t font_read_file(value_cell file) {
    uint8_t magic[4] = {};
    uint32_t got = file_read(file, magic, 4);
    if (got > 0) file_seek(file, -static_cast<int64_t>(got), 1);
    if (got < 4) return NIL_HANDLE;
    if (std::memcmp(magic, "QZF\x1A", 4) == 0) return font_read_compressed(file);
    if (std::memcmp(magic, "LMF", 3) == 0) return font_read_raw(file);
    return NIL_HANDLE;
}

namespace {

// The raw form's header bytes of a font: the record's stored part, version 1.
void raw_header(const font_object* f, uint8_t* out) {
    std::memcpy(out, static_cast<const font_header*>(f), FONT_HEADER_BYTES);
    std::memcpy(out, "LMF", 3);
    out[3] = 1;
}

bool has_cells(const font_object* f) { return f->glyph_bytes == 0 || f->glyph_data != nullptr; }

}  // namespace

bool font_write_raw(value_cell file, const font_object* f) {
    if (!f || !has_cells(f) || handle_is_null(file)) return false;
    uint8_t header[FONT_HEADER_BYTES];
    raw_header(f, header);
    if (file_write(file, header, FONT_HEADER_BYTES) != FONT_HEADER_BYTES) return false;
    return f->glyph_bytes == 0 || file_write(file, f->glyph_data, f->glyph_bytes) == f->glyph_bytes;
}

bool font_write_gzip(script_context* ctx, const char* name, const font_object* f) {
    if (!f || !has_cells(f)) return false;
    gz_open_context = ctx;
    value_cell file = file_gz_open(name, "wb9");
    gz_open_context = nullptr;
    if (handle_is_null(file)) return false;
    z_stream zs{};
    bool ok = deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    uint8_t header[FONT_HEADER_BYTES];
    raw_header(f, header);
    uint8_t out[16384];
    // Deflates one input block; with finish, to the end of the stream.
    auto pump = [&](const uint8_t* data, size_t n, bool finish) {
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = static_cast<uInt>(n);
        int r = Z_OK;
        do {
            zs.next_out = out;
            zs.avail_out = sizeof out;
            r = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) return false;
            size_t made = sizeof out - zs.avail_out;
            if (made && file_gz_write(out, 1, made, file) != made) return false;
        } while (zs.avail_out == 0 || (finish && r != Z_STREAM_END));
        return true;
    };
    if (ok) ok = pump(header, FONT_HEADER_BYTES, f->glyph_bytes == 0);
    if (ok && f->glyph_bytes > 0) ok = pump(f->glyph_data, f->glyph_bytes, true);
    deflateEnd(&zs);
    file_close(file);
    return ok;
}
