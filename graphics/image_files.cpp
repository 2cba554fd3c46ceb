/*
 * Recognises picture files by their leading bytes and hands each to a matching reader. A named
 * file is opened, up to 64 bytes are sampled, and the position is put back before the dispatch, so
 * the reader meets the data from its beginning. Icons, bitmaps, PIC and GIF files go straight to
 * their codecs, while other formats are looked up in g_readers. That table starts empty, so
 * image_reader_register has to run before the first load of such a format.
 */
#include "graphics/image_files.h"

#include <cstdio>
#include <cstring>

#include "engine/files/file_device.h"
#include "graphics/codec_bmp.h"
#include "graphics/codec_gif.h"
#include "graphics/codec_ico.h"
#include "graphics/codec_io.h"
#include "graphics/codec_pic.h"
#include "graphics/image_object.h"

namespace {

constexpr int32_t SNIFF_BYTES = 64;

// Indexed by the enumerator's value and sized by jpeg, so a format added after jpeg would fall
// outside the table.
image_reader g_readers[static_cast<int>(image_format::jpeg) + 1] = {};

}  // namespace

image_format image_sniff(const uint8_t* bytes, int32_t n, uint32_t* metafile_size) {
    uint8_t b[SNIFF_BYTES] = {};
    // A 10-byte file leaves 54 zeros behind it, so the tests below can read their fixed offsets
    // without checking n.
    std::memcpy(b, bytes, static_cast<size_t>(n < 0 ? 0 : n > SNIFF_BYTES ? SNIFF_BYTES : n));
    if (metafile_size) *metafile_size = 0;
    // Icons and cursors, bitmaps and PIC files; anything else goes on to the tests
    // below.
    if (le16(b) == 0) {
        uint16_t type = le16(b + 2);
        if (type == 1 || type == 2) return image_format::ico;
    } else if (b[0] == 'B' && b[1] == 'M') {
        // The bit count, with the compression's low half above it. The old 12-byte
        // header keeps its bit count at 24 and has no compression.
        int32_t v = le32(b + 14) == 12 ? le16(b + 24) : static_cast<int32_t>(le32(b + 28));
        // An uncompressed 24-bit file gives 24. With 8 bits and compression 1 the value is
        // 0x10008, which is out of range and falls through to the later tests.
        if (v >= 1 && v <= 64) return image_format::bmp;
    } else if (b[0] == 0x34 && b[1] == 0x12) {
        return image_format::pic;
    }
    if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0) return image_format::gif;
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A))
        return image_format::tiff;
    if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0 && b[4] == 0x0D && b[5] == 0x0A) return image_format::png;
    if (le32(b + 40) == 0x464D4520) {
        if (metafile_size) *metafile_size = le32(b + 48);
        return image_format::metafile;
    }
    uint32_t at = le32(b) == 0x9AC6CDD7u ? 22 : 0;
    if (le16(b + at) == 1 && le16(b + at + 2) == 9) {
        // The header counts 16-bit words, and the 22 bytes in front of it are not part of that
        // count: 100 words behind such a prefix give 222 bytes.
        if (metafile_size) *metafile_size = at + 2 * le32(b + at + 6);
        return image_format::metafile;
    }
    // There is no "unknown" result: data that matched nothing is left for the JPEG reader to
    // accept or refuse.
    return image_format::jpeg;
}

void image_reader_register(image_format format, image_reader reader) {
    g_readers[static_cast<int>(format)] = reader;
}

value_cell image_read_open_file(script_context* ctx, value_cell file) {
    uint8_t b[SNIFF_BYTES] = {};
    int64_t start = file_seek(file, 0, SEEK_CUR);
    if (start < 0) start = 0;
    uint32_t got = file_read(file, b, SNIFF_BYTES);
    // Back to the absolute start: a file shorter than the sniffed bytes must not seek
    // before it.
    file_seek(file, start, SEEK_SET);
    uint32_t size = 0;
    image_format f = image_sniff(b, static_cast<int32_t>(got), &size);
    switch (f) {
    case image_format::ico: return codec_ico_read(file, ctx);
    case image_format::bmp: return codec_bmp_read(file, ctx);
    case image_format::pic: return codec_pic_read(file, ctx);
    case image_format::gif: return codec_gif_read(file);
    default: break;
    }
    if (image_reader read = g_readers[static_cast<int>(f)]) return read(file, ctx, size);
    return cell_from_int32(0);
}

value_cell image_load_file(script_context* ctx, bool report, const char* name) {
    if (!name) return cell_from_int32(0);
    value_cell f = file_open_default_ext(ctx, report, "Image", name, file_ext_image);
    if (handle_is_null(f)) return cell_from_int32(0);
    value_cell result = image_read_open_file(ctx, f);
    file_close(f);
    return result;
}

void image_files_register() { image_set_file_loader(image_load_file); }
