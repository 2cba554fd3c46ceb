/*
 * Checks EMF and WMF data record by record before the platform's player sees it, and makes images
 * from it. metafile_check chooses the format and walks the records; it gives a view with the byte
 * count the header claims, or kind none when something does not fit. Drawing goes through
 * metafile_play_pixels, which runs that check itself, so its callers may pass raw bytes. Reading a
 * file draws nothing: the checked bytes become either an image's inline data or a separate object
 * that an empty image holds.
 */
#include "graphics/codec_metafile.h"

#include <algorithm>
#include <memory>

#include "engine/context.h"
#include "engine/object_kinds.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "graphics/codec_io.h"
#include "graphics/draw_fill.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "platform/raster/blit.h"

namespace {

constexpr uint32_t EMF_SIGNATURE = 0x464D4520;  // " EMF"
constexpr uint32_t PLACEABLE_KEY = 0x9AC6CDD7;
constexpr size_t EMF_HEADER_MIN = 88;
constexpr size_t WMF_HEADER_BYTES = 18;
constexpr size_t PLACEABLE_BYTES = 22;

// Reads stay inside [p, p + n): out-of-range reads give 0.
struct span {
    const uint8_t* p;
    uint64_t n;
    uint32_t u32(uint64_t at) const { return at + 4 <= n ? le32(p + at) : 0; }
    uint16_t u16(uint64_t at) const { return at + 2 <= n ? le16(p + at) : 0; }
    int32_t i32(uint64_t at) const { return static_cast<int32_t>(u32(at)); }
    int16_t i16(uint64_t at) const { return static_cast<int16_t>(u16(at)); }
};

// A device-independent bitmap: the info block (header and colour table) and the
// pixel bits. Only uncompressed and bit-field bitmaps whose bits are all there pass.
bool dib_sound(span info, uint64_t bits_size) {
    uint32_t header = info.u32(0);
    int64_t width, height;
    uint32_t bit_count, compression = 0, used = 0;
    uint64_t entry = 4;
    // The 12-byte header has 16-bit unsigned sizes, no compression field and colour entries of 3
    // bytes instead of 4.
    if (header == 12) {
        if (info.n < 12) return false;
        width = info.u16(4);
        height = info.u16(6);
        bit_count = info.u16(10);
        entry = 3;
    } else {
        if (header < 40 || info.n < header) return false;
        width = info.i32(4);
        height = info.i32(8);
        bit_count = info.u16(14);
        compression = info.u32(16);
        used = info.u32(32);
    }
    // A negative height means rows stored from the top down, so only its magnitude counts below.
    // INT32_MIN is refused because it has no positive 32-bit counterpart.
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    if (height < 0) height = -height;
    if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 && bit_count != 32)
        return false;
    if (compression != 0 && compression != 3) return false;
    if (compression == 3 && bit_count != 16 && bit_count != 32) return false;
    // A colour count of 0 means the full table for depths up to 8 bits: 256 entries at 8 bits,
    // none at 24. A table larger than the depth can index is refused.
    uint64_t colours = used ? used : bit_count <= 8 ? 1u << bit_count : 0;
    if (bit_count <= 8 && colours > (1u << bit_count)) return false;
    // With a 40-byte header, bit-field bitmaps store three 4-byte masks after the header; longer
    // headers contain them.
    uint64_t table = colours * entry + (compression == 3 && header == 40 ? 12 : 0);
    if (header + table > info.n) return false;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits and take 16 bytes. Even the
    // largest width and height at 32 bits keep the product below 2^64.
    uint64_t stride = ((static_cast<uint64_t>(width) * bit_count + 31) / 32) * 4;
    return stride * static_cast<uint64_t>(height) <= bits_size;
}

// An EMF bitmap reference inside a record: offset and size of the info, then of the
// bits. An empty info means no bitmap.
bool emf_bitmap_sound(span rec, uint64_t field) {
    uint64_t off_bmi = rec.u32(field), cb_bmi = rec.u32(field + 4);
    uint64_t off_bits = rec.u32(field + 8), cb_bits = rec.u32(field + 12);
    if (cb_bmi == 0) return true;
    if (off_bmi < 8 || off_bmi + cb_bmi > rec.n || off_bits + cb_bits > rec.n) return false;
    return dib_sound(span{rec.p + off_bmi, cb_bmi}, cb_bits);
}

// The smallest size of each EMF record type (0: any size of at least 8 bytes).
uint32_t emf_fixed_size(uint32_t type) {
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 85: case 86: case 87: case 88: case 89: case 56: case 92: return 28;
    case 7: case 8: case 90: case 91: return 32;
    case 9: case 10: case 11: case 12: case 13: case 26: case 27: case 54: case 51: return 16;
    case 14: case 15: return 20;
    case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 24: case 25: case 34: case 37: case 40:
    case 48: case 57: case 58: case 67: case 98: case 100: case 101: case 115: case 70: return 12;
    case 23: case 35: return 32;
    case 29: case 30: case 31: case 32: case 39: case 42: case 43: case 53: case 62: case 63: case 64: case 111:
        return 24;
    case 36: return 36;
    case 38: case 41: return 28;
    case 44: return 32;
    case 45: case 46: case 47: case 55: return 40;
    case 49: return 16;
    case 50: return 20;
    case 71: return 36;
    case 72: return 44;
    case 73: case 74: return 28;
    case 75: return 16;
    case 76: return 100;
    case 77: case 114: case 116: return 108;
    case 78: return 128;
    case 79: return 140;
    case 80: return 76;
    case 81: return 80;
    case 82: return 104;
    case 83: case 84: return 76;
    case 93: case 94: return 32;
    case 95: return 52;
    case 96: case 97: return 40;
    case 104: return 48;
    case 108: return 36;
    case 118: return 36;
    case 120: return 20;
    default: return 8;
    }
}

// The checks of one EMF record beyond its fixed size: counts of points, strings,
// palette entries and region bytes inside the record, bitmaps whole.
bool emf_record_sound(uint32_t type, span r) {
    if (r.n < emf_fixed_size(type)) return false;
    // Counts are widened to 64 bits before they are scaled or added. In 32 bits, 12 plus a count
    // of 0xFFFFFFFF would wrap to 11 and pass.
    auto fits = [&](uint64_t need) { return need <= r.n; };
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: return fits(28 + 8ull * r.u32(24));
    case 85: case 86: case 87: case 88: case 89: return fits(28 + 4ull * r.u32(24));
    // One type byte per point is added to the 8 bytes of coordinates here, and to 4 bytes in the
    // case below.
    case 56: return fits(28 + 9ull * r.u32(24));
    case 92: return fits(28 + 5ull * r.u32(24));
    // Several polygons share one point array. Two of 3 and 4 points need a total of exactly 7, and
    // with 8-byte points 32 + 8 + 56 = 96 bytes. The size test comes before the loop, so polys
    // cannot exceed the counts actually in the record.
    case 7: case 8: case 90: case 91: {
        uint64_t polys = r.u32(24), points = r.u32(28), each = type == 7 || type == 8 ? 8 : 4;
        if (!fits(32 + 4 * polys + each * points)) return false;
        uint64_t sum = 0;
        for (uint64_t i = 0; i < polys; i++) sum += r.u32(32 + 4 * i);
        return sum == points;
    }
    case 14: {
        uint64_t n = r.u32(8), off = r.u32(12);
        return n == 0 || fits(off + 4 * n);
    }
    case 49: return fits(16 + 4ull * r.u16(14));
    case 50: return fits(20 + 4ull * r.u32(16));
    case 70: return fits(12 + uint64_t{r.u32(8)});
    // Region data opens with a 32-byte header, so a smaller size cannot be valid. The clip record
    // further down also allows 0, meaning no region.
    case 71: case 73: case 74: return fits((type == 71 ? 36 : 28) + uint64_t{r.u32(24)}) && r.u32(24) >= 32;
    case 72: return fits(44 + uint64_t{r.u32(24)}) && r.u32(24) >= 32;
    case 75: {
        uint64_t cb = r.u32(8);
        return fits(16 + cb) && (cb == 0 || cb >= 32);
    }
    case 76: case 77: case 114: case 116: return emf_bitmap_sound(r, 84);
    // This record and the next carry two bitmaps, a source and a mask, and both must pass.
    case 78: return emf_bitmap_sound(r, 84) && emf_bitmap_sound(r, 112);
    case 79: return emf_bitmap_sound(r, 96) && emf_bitmap_sound(r, 124);
    case 80: case 81: return emf_bitmap_sound(r, 48);
    case 93: case 94: return emf_bitmap_sound(r, 16);
    case 95: return fits(52 + 4ull * r.u32(48)) && emf_bitmap_sound(r, 12);
    // Text without characters needs no further data. Ten characters of type 84 need 20 bytes at
    // their offset and, when a spacing offset is given, 40 more, or 80 when option 0x2000 stores a
    // pair for each character.
    case 83: case 84: {
        uint64_t chars = r.u32(44), off = r.u32(48), options = r.u32(52), off_dx = r.u32(72);
        uint64_t unit = type == 84 ? 2 : 1;
        if (chars == 0) return true;
        if (off < 76 || !fits(off + unit * chars)) return false;
        return off_dx == 0 || fits(off_dx + ((options & 0x2000) ? 8 : 4) * chars);
    }
    // Each string has a 40-byte entry, and its text and spacing lie at offsets from the start of
    // the record. The entry table is tested as a whole first, which also bounds the loop.
    case 96: case 97: {
        uint64_t strings = r.u32(36), unit = type == 97 ? 2 : 1;
        if (!fits(40 + 40 * strings)) return false;
        for (uint64_t i = 0; i < strings; i++) {
            uint64_t at = 40 + 40 * i, chars = r.u32(at + 8), off = r.u32(at + 12), off_dx = r.u32(at + 36);
            if (chars && !fits(off + unit * chars)) return false;
            if (chars && off_dx && !fits(off_dx + 4 * chars)) return false;
        }
        return true;
    }
    // Option 0x100 leaves out the 16-byte rectangle and 0x200 stores one byte per character. Five
    // characters with neither option need 36 + 16 + 10 = 62 bytes.
    case 108: {
        uint64_t chars = r.u32(16), options = r.u32(20);
        uint64_t at = 36 + ((options & 0x100) ? 0 : 16);
        return fits(at + chars * ((options & 0x200) ? 1 : 2));
    }
    // Vertices take 16 bytes each. Triangles (mode 2) name three of them in 12 bytes, rectangles
    // two in 8: three vertices and one triangle need 36 + 48 + 12 = 96.
    case 118: {
        uint64_t vertices = r.u32(24), shapes = r.u32(28), mode = r.u32(32);
        return fits(36 + 16 * vertices + (mode == 2 ? 12 : 8) * shapes);
    }
    default: return true;
    }
}

// The header is itself the first record, of type 1, and gives the length of the whole metafile.
// Bytes after that length are left out of the view.
metafile_view check_emf(const uint8_t* bytes, size_t size) {
    metafile_view none{};
    span all{bytes, size};
    if (size < EMF_HEADER_MIN || all.u32(0) != 1 || all.u32(40) != EMF_SIGNATURE) return none;
    uint64_t total = all.u32(48), header = all.u32(4);
    if (total > size || total % 4 != 0 || header < EMF_HEADER_MIN || header % 4 != 0 || header > total) return none;
    span h{bytes, header};
    // The description is counted in 16-bit characters, hence twice chars, and must lie inside the
    // header record after its fixed part.
    uint64_t chars = h.u32(64), off = h.u32(68);
    if (chars && (off < EMF_HEADER_MIN || off + 2 * chars > header)) return none;
    // Only headers of 100 bytes or more have the pixel format fields; in shorter ones those
    // offsets belong to other data.
    if (header >= 100) {
        uint64_t cb = h.u32(88), at = h.u32(92);
        if (cb && (at < EMF_HEADER_MIN || at + cb > header)) return none;
    }
    for (uint64_t at = header; at + 8 <= total;) {
        uint32_t type = all.u32(at);
        uint64_t n = all.u32(at + 4);
        // The minimum of 8 makes the walk advance at every step, and comparing with total - at
        // keeps the record inside the metafile. Type 1 may only open the file.
        if (n < 8 || n % 4 != 0 || n > total - at || type == 1) return none;
        if (!emf_record_sound(type, span{bytes + at, n})) return none;
        // The player goes on past an end record that is not the last: every record
        // up to the size the header gives is checked, and the last must be the end.
        at += n;
        // The walk is aligned to 4 bytes, so after the final end record at most 4 bytes can be
        // left over. Data that runs out without such a record is refused.
        if (type == 14 && at + 8 > total) return metafile_view{metafile_kind::emf, bytes, static_cast<size_t>(total), {}};
    }
    return none;
}

// The parameters of a WMF bitmap record: the bitmap starts `words` 16-bit words after
// the function and runs to the end of the record.
bool wmf_dib_sound(span params, uint64_t words) {
    uint64_t at = 2 * words;
    // A record that ends before the bitmap is refused here, which also keeps the subtraction below
    // from wrapping.
    if (at >= params.n) return false;
    span info{params.p + at, params.n - at};
    uint32_t header = info.u32(0);
    uint32_t bit_count = header == 12 ? info.u16(10) : info.u16(14);
    uint32_t used = header == 12 ? 0 : info.u32(32);
    uint64_t colours = used ? used : bit_count <= 8 ? 1u << bit_count : 0;
    uint32_t compression = header == 12 ? 0 : info.u32(16);
    uint64_t table = header + colours * (header == 12 ? 3 : 4) + (compression == 3 && header == 40 ? 12 : 0);
    if (table > info.n) return false;
    return dib_sound(span{info.p, table}, info.n - table);
}

// The checks of one WMF record's parameters (the bytes after its 6-byte head).
bool wmf_record_sound(uint16_t function, span p) {
    auto fits = [&](uint64_t words) { return 2 * words <= p.n; };
    switch (function) {
    case 0x001E: case 0x0035: return true;
    case 0x0102: case 0x0103: case 0x0104: case 0x0106: case 0x0107: case 0x0108: case 0x0127: case 0x012A:
    case 0x012B: case 0x012C: case 0x012D: case 0x012E: case 0x0139: case 0x0234: case 0x01F0: return fits(1);
    case 0x0201: case 0x0209: case 0x020A: case 0x020B: case 0x020C: case 0x020D: case 0x020E: case 0x020F:
    case 0x0211: case 0x0213: case 0x0214: case 0x0220: case 0x0228: case 0x0231: return fits(2);
    case 0x0410: case 0x0412: case 0x0415: case 0x0416: case 0x0418: case 0x0419: case 0x041B: case 0x041F:
    case 0x0429: case 0x02FC: return fits(4);
    case 0x0548: case 0x02FA: return fits(5);
    case 0x061C: case 0x061D: return fits(6);
    case 0x0817: case 0x081A: case 0x0830: return fits(8);
    case 0x02FB: return fits(9);
    // One word holds the count and each point takes two: 3 points need 7 words. A negative count
    // is refused before it is converted to an unsigned one.
    case 0x0324: case 0x0325: {
        int16_t n = p.i16(0);
        return n >= 0 && fits(1 + 2ull * static_cast<uint64_t>(n));
    }
    // The counts of all polygons come first and their points follow together, so the counts must
    // be inside the record before they are added up.
    case 0x0538: {
        int16_t polys = p.i16(0);
        if (polys < 0 || !fits(1 + static_cast<uint64_t>(polys))) return false;
        uint64_t points = 0;
        for (int16_t i = 0; i < polys; i++) {
            int16_t n = p.i16(2 + 2 * static_cast<uint64_t>(i));
            if (n < 0) return false;
            points += static_cast<uint64_t>(n);
        }
        return fits(1 + static_cast<uint64_t>(polys) + 2 * points);
    }
    // Characters are bytes padded to a whole word, followed by two coordinates: 5 characters need
    // 1 + 3 + 2 = 6 words.
    case 0x0521: {
        int16_t n = p.i16(0);
        return n >= 0 && fits(1 + (static_cast<uint64_t>(n) + 1) / 2 + 2);
    }
    // The rectangle is present only when one of the two option bits is set. Seven characters with
    // it need 4 + 4 + 4 = 12 words; spacing after the text is not required.
    case 0x0A32: {
        if (!fits(4)) return false;
        int16_t n = p.i16(4);
        uint16_t options = p.u16(6);
        uint64_t rect = (options & 0x0006) ? 4 : 0;
        return n >= 0 && fits(4 + rect + (static_cast<uint64_t>(n) + 1) / 2);
    }
    case 0x0626: {
        if (!fits(2)) return false;
        int16_t n = p.i16(2);
        return n >= 0 && fits(2 + (static_cast<uint64_t>(n) + 1) / 2);
    }
    // The second word counts the palette entries, each of two words. The first test makes sure the
    // count is there before it is used.
    case 0x0037: case 0x00F7: case 0x0436: return fits(2) && fits(2 + 2ull * p.u16(2));
    // In the bitmap cases the number passed is how many parameter words come before the bitmap.
    case 0x0F43: return wmf_dib_sound(p, 11);
    case 0x0D33: return wmf_dib_sound(p, 9);
    case 0x0142: return wmf_dib_sound(p, 2);
    // The blits are taken with their bitmap only: the player reads one after the
    // parameters even when the record has none (past the record, into sizes that
    // ask for gigabytes).
    case 0x0940: return wmf_dib_sound(p, 8);
    case 0x0B41: return wmf_dib_sound(p, 10);
    // The old device-dependent bitmaps of the first metafiles are not taken.
    case 0x0922: case 0x0B23: case 0x01F9: return false;
    default: return true;
    }
}

// An optional 22-byte placeable header may come before the standard 18-byte one. Sizes inside are
// in words and leave the placeable part out, so at is added to get the end in bytes.
metafile_view check_wmf(const uint8_t* bytes, size_t size) {
    metafile_view none{};
    span all{bytes, size};
    uint64_t at = all.u32(0) == PLACEABLE_KEY ? PLACEABLE_BYTES : 0;
    if (size < at + WMF_HEADER_BYTES) return none;
    uint16_t type = all.u16(at);
    if ((type != 1 && type != 2) || all.u16(at + 2) != 9) return none;
    uint64_t total = at + 2 * uint64_t{all.u32(at + 6)};
    if (total > size || total < at + WMF_HEADER_BYTES) return none;
    // The player sizes its record buffer by the largest record the header names: it
    // must lie inside the file, and no record may be larger.
    uint64_t largest = 2 * uint64_t{all.u32(at + 12)};
    if (largest > total - at - WMF_HEADER_BYTES) return none;
    metafile_view v{metafile_kind::wmf, bytes, static_cast<size_t>(total), {}};
    if (at) {
        v.frame = {static_cast<double>(all.i16(6)), static_cast<double>(all.i16(8)), static_cast<double>(all.i16(10)),
                   static_cast<double>(all.i16(12)), all.u16(14), true};
        // An empty or inverted frame is marked as unknown instead of refusing the file.
        if (!(v.frame.right > v.frame.left) || !(v.frame.bottom > v.frame.top)) v.frame.known = false;
    }
    // Without a placeable header the first window origin and extent frame the picture.
    bool have_org = false, have_ext = false, ended = false;
    double org_x = 0, org_y = 0, ext_x = 0, ext_y = 0;
    for (uint64_t r = at + WMF_HEADER_BYTES; r + 6 <= total;) {
        uint64_t n = 2 * uint64_t{all.u32(r)};
        uint16_t function = all.u16(r + 4);
        // A record has at least its 6-byte head, so the walk advances at every step. The limit by
        // largest enforces what the header promised about its biggest record.
        if (n < 6 || n > total - r || n > largest) return none;
        span params{bytes + r + 6, n - 6};
        if (!wmf_record_sound(function, params)) return none;
        r += n;
        // The player goes on past an end record that is not the last: every record
        // up to the size the header gives is checked, and the last must be the end.
        if (function == 0x0000) {
            // The frame is built at the first end record only. Origin (10, 20) with extent (-100,
            // 50) gives left -90, top 20, right 10, bottom 70; sorting the corners handles
            // negative extents. If no origin was set it counts as (0, 0).
            if (!at && !ended && have_ext && ext_x != 0 && ext_y != 0) {
                double l = org_x, t = org_y, rr = org_x + ext_x, b = org_y + ext_y;
                v.frame = {std::min(l, rr), std::min(t, b), std::max(l, rr), std::max(t, b), 0, true};
            }
            ended = true;
            if (r + 6 > total) return v;
        } else if (ended) {
            continue;
        } else if (function == 0x020B && !have_org) {
            // Parameters are stored with y before x. wmf_record_sound has already made sure that
            // both words are there.
            org_y = params.i16(0);
            org_x = params.i16(2);
            have_org = true;
        } else if (function == 0x020C && !have_ext) {
            ext_y = params.i16(0);
            ext_x = params.i16(2);
            have_ext = true;
        }
    }
    return none;
}

// Holds a 32-bit working copy of a surface that is not 32 bits.
struct SurfaceFree {
    void operator()(plat::Surface* s) const { plat::surface_destroy(s); }
};

}  // namespace

// Data too short for the EMF signature reads as 0 there and goes to the WMF check, which tests the
// size itself.
metafile_view metafile_check(const uint8_t* bytes, size_t size) {
    if (!bytes) return {};
    span all{bytes, size};
    if (all.u32(40) == EMF_SIGNATURE) return check_emf(bytes, size);
    return check_wmf(bytes, size);
}

// The player gets the view's size, not the caller's, so bytes past the end the header states are
// not passed on.
bool metafile_play_pixels(const uint8_t* bytes, size_t size, const plat::PixelTarget& target) {
    metafile_view v = metafile_check(bytes, size);
    switch (v.kind) {
    case metafile_kind::emf: return plat::metafile_play_emf(v.bytes, v.size, target);
    case metafile_kind::wmf: return plat::metafile_play_wmf(v.bytes, v.size, v.frame, target);
    default: return false;
    }
}

bool metafile_play_into(const uint8_t* bytes, size_t size, image_object* target) {
    if (!target || !target->dc || !target->dc->pixels) return false;
    plat::Surface* s = target->dc;
    // Tested early so that unusable data costs no working surface.
    if (metafile_check(bytes, size).kind == metafile_kind::none) return false;
    auto to_target = [](plat::Surface* x) {
        // Row 0 is the top row and lies last in memory, so the way down the picture is a negative
        // stride.
        return plat::PixelTarget{plat::surface_row(x, 0), -x->stride, x->width, x->height};
    };
    if (s->bits == 32) return metafile_play_pixels(bytes, size, to_target(s));
    std::unique_ptr<plat::Surface, SurfaceFree> work(plat::surface_create(s->width, s->height, 32, nullptr, 0));
    if (!work) return false;
    // The existing picture is copied in first, because a metafile may paint only part of the area.
    // The result goes back only after success, so a failed play leaves a surface of another depth
    // unchanged.
    plat::surface_blit(work.get(), 0, 0, s->width, s->height, s, 0, 0, plat::RasterOp::copy);
    bool ok = metafile_play_pixels(bytes, size, to_target(work.get()));
    if (ok) plat::surface_blit(s, 0, 0, s->width, s->height, work.get(), 0, 0, plat::RasterOp::copy);
    return ok;
}

// The result of playing is ignored: bytes that cannot be played leave an image showing only the
// fill colour. The fill comes first because the metafile is drawn over it.
uint32_t metafile_image_from_bytes(script_context* ctx, const uint8_t* bytes, size_t size, int32_t width,
                                   int32_t height, uint32_t fill) {
    uint32_t h = image_create(ctx, width, height, 32, 0, nullptr, nullptr, nullptr, nullptr);
    if (image_object* im = image_of(h)) {
        draw_fill_rect(im, 0, 0, width - 1, height - 1, fill);
        metafile_play_into(bytes, size, im);
    }
    return h;
}

value_cell codec_metafile_read(value_cell file, script_context* ctx, uint32_t size) {
    // The reader contains its 64 KB buffer, so it goes on the heap and not on the stack.
    auto r = std::make_unique<codec_reader>();
    codec_reader_init(r.get(), file);
    // The byte count comes from the file's header: all of it must be there.
    if (size == 0 || size > static_cast<uint32_t>(INT32_MAX) - 1024 || static_cast<int64_t>(size) > codec_left(r.get()))
        return cell_from_int32(0);
    if (ctx && sysvar_int_value(ctx, SV_imagecompressed, 0) != 0) {
        // Kept compressed: the bytes are the image's inline data.
        uint32_t h = image_construct(nullptr, 0, 0, 32, 0, nullptr, nullptr, nullptr, nullptr,
                                     IMAGE_COMPRESSION_METAFILE, size, NIL_CELL);
        image_object* im = image_of(h);
        if (!im) return cell_from_int32(0);
        if (codec_read(r.get(), im->pixels, size) != size || metafile_check(im->pixels, size).kind == metafile_kind::none) {
            cell_release(cell_ref(h));
            return cell_from_int32(0);
        }
        return cell_ref(h);
    }
    // The bytes get an object of their own. From here each failure must release it, until the
    // image takes it over.
    uint32_t mf = obj_new(nullptr, static_cast<int32_t>(size), OBJ_METAFILE);
    object_slot* s = obj_live_slot(mf & CELL_INDEX_MASK);
    if (!s) return cell_from_int32(0);
    if (codec_read(r.get(), s->data, size) != size || metafile_check(s->data, size).kind == metafile_kind::none) {
        cell_release(cell_ref(mf));
        return cell_from_int32(0);
    }
    // The image has no size and no drawing yet; it only carries the metafile.
    uint32_t h = image_create(nullptr, 0, 0, 32, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* im = image_of(h);
    if (!im) {
        cell_release(cell_ref(mf));
        return cell_from_int32(0);
    }
    // The image takes the reference the new object came with.
    im->metafile = mf;
    // This points into the object's data without owning it, so the image must keep its reference
    // for as long as the pointer is used.
    im->metafile_bytes = s->data;
    return cell_ref(h);
}

void codec_metafile_register() {
    obj_kind_register(OBJ_METAFILE, "METAFILE", nullptr);
    image_reader_register(image_format::metafile, codec_metafile_read);
}
