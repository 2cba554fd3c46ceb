/*
 * Exchanges text and pictures between scripts and the system clipboard. An outgoing image is
 * reduced to plain pixels, packed by clip_make_dib, wrapped in a BMP file header and offered
 * together with a PNG copy. An incoming picture is either a BMP, whose header clip_read_dib checks
 * against the byte count before an image is created, or a PNG decoded through an in-memory file.
 * Objects are reference counted, so temporary images and files are released here, while a finished
 * image passes to the script's stack.
 */
#include "system/clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "graphics/codec_io.h"
#include "graphics/codec_png.h"
#include "graphics/image_object.h"
#include "platform/clipboard.h"
#include "system/applications.h"

namespace {

constexpr size_t DIB_HEADER_BYTES = 40, BMP_FILE_HEADER_BYTES = 14;
constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;

// Reading is tried in this order: the BMP form keeps an image's depth and palette.
const std::vector<std::string> PICTURE_TYPES{"image/bmp", "image/png"};

// A file over a new block of bytes: written into, or holding a copy of `bytes`.
value_cell memory_file(script_context* ctx, const void* bytes, size_t length, bool writable) {
    // Object lengths are int32_t, so larger blocks are refused before the cast below could wrap.
    if (length > static_cast<size_t>(INT32_MAX) - 8) return NULL_HANDLE;
    uint32_t data = obj_new(bytes, static_cast<int32_t>(length), OBJ_FILEDATA);
    if (data == NIL_HANDLE) return NULL_HANDLE;
    value_cell file = file_object_new(ctx, cell_ref(data), true, writable, false, false);
    // Gives up the local reference; from here the file keeps the block alive, and if no file was
    // made the block goes away.
    cell_release(cell_ref(data));
    if (file_object* f = file_object_of(file)) f->size = writable ? -1 : static_cast<int64_t>(length);
    return file;
}

// The image as a PNG file, or null when it cannot be written.
std::shared_ptr<std::vector<uint8_t>> png_of(script_context* ctx, const image_object* im) {
    value_cell file = memory_file(ctx, nullptr, 0, true);
    file_object* f = file_object_of(file);
    if (!f) return nullptr;
    std::shared_ptr<std::vector<uint8_t>> out;
    if (codec_png_write(file, im) && !file_write_failed(file)) {
        int32_t length = 0;
        // The bytes are fetched through the file's current handle after writing, because the block
        // started empty and may have been replaced as it grew.
        const uint8_t* b = obj_bytes(f->handle, &length);
        // Copied while the file is still open, so the result does not depend on the block's
        // lifetime.
        if (b && length > 0) out = std::make_shared<std::vector<uint8_t>>(b, b + length);
    }
    file_close(file);
    return out;
}

// Puts one image on the clipboard, as a BMP file and a PNG file. An image kept in
// its file's compressed form goes as its decoded pixels.
void put_image(script_context* ctx, image_object* im) {
    uint32_t decoded = NIL_HANDLE;
    // A nonzero image size in the header marks compressed data, whose bytes cannot be sent as
    // rows. Such an image is replaced by a temporary 32-bit one made from its decoded surface.
    if (!im->pixels || image_header_size_image(im) != 0) {
        plat::Surface* s = image_inline_pixels(im);
        if (!s) return;
        decoded = image_create(ctx, s->width, s->height, 32, 0, nullptr, s, nullptr, nullptr);
        im = image_of(decoded);
        if (!im) return;
    }
    std::vector<uint8_t> dib = clip_make_dib(ctx, im);
    if (!dib.empty()) {
        auto bmp = std::make_shared<std::vector<uint8_t>>(BMP_FILE_HEADER_BYTES + dib.size());
        uint8_t* p = bmp->data();
        p[0] = 'B';
        p[1] = 'M';
        put_le32(p + 2, static_cast<uint32_t>(bmp->size()));
        uint32_t bits = le16(dib.data() + 14);
        // Four bytes per colour: 8 bits give 4 << 8 = 1024 bytes, and depths above 8 have no
        // table.
        uint32_t table = bits <= 8 ? 4u << bits : 0;
        // Where the pixel rows begin, counted from the start of the file: 14 + 40 + 1024 = 1078
        // for 8 bits, 54 for 24 bits.
        put_le32(p + 10, static_cast<uint32_t>(BMP_FILE_HEADER_BYTES + DIB_HEADER_BYTES + table));
        std::memcpy(p + BMP_FILE_HEADER_BYTES, dib.data(), dib.size());
        std::vector<plat::ClipboardForm> forms{{"image/bmp", bmp}};
        // The PNG is an extra; if it cannot be written, the BMP is still offered alone.
        if (auto png = png_of(ctx, im)) forms.push_back({"image/png", png});
        plat::clipboard_put_picture(std::move(forms));
    }
    // Only the temporary image is released. The caller's image is never given up here, and both
    // forms hold copies of their bytes by now.
    if (decoded != NIL_HANDLE) cell_release(cell_ref(decoded));
}

// The standard channel masks of 16- and 32-bit pixels, which a bitfield header may
// spell out; others are not read.
bool standard_masks(int32_t bits, const uint8_t* m) {
    uint32_t r = le32(m), g = le32(m + 4), b = le32(m + 8);
    if (bits == 32) return r == 0xFF0000 && g == 0xFF00 && b == 0xFF;
    // These are the 5-5-5 masks; a 5-6-5 bitmap is refused, as its colours would be misread.
    if (bits == 16) return r == 0x7C00 && g == 0x3E0 && b == 0x1F;
    return false;
}

}  // namespace

std::vector<uint8_t> clip_make_dib(script_context* ctx, const image_object* im) {
    (void)ctx;
    int32_t bits = image_header_bits(im);
    int32_t height = std::abs(image_header_height(im));
    if (!im->pixels || bits == 0 || height == 0) return {};
    size_t table = bits <= 8 ? size_t{4} << bits : 0;
    size_t rows = static_cast<size_t>(height) * static_cast<size_t>(im->stride);
    uint8_t h[DIB_HEADER_BYTES];
    // Starting from the image's own header keeps fields such as width and depth; the fields that
    // must fit the packed form are overwritten below.
    std::memcpy(h, im->header, DIB_HEADER_BYTES);
    put_le32(h, DIB_HEADER_BYTES);
    // The height is written as positive, which in a DIB means bottom row first, the order in which
    // the rows are appended.
    put_le32(h + 8, static_cast<uint32_t>(height));
    put_le16(h + 12, 1);
    // The rows follow as they are: plain pixels, whatever layout the header names.
    put_le32(h + 16, BI_RGB);
    if (bits <= 8) {
        // The full table is declared whatever the image uses, so it matches the bytes written: 4
        // bits mean 16 entries and 64 bytes.
        put_le32(h + 32, 1u << bits);
        put_le32(h + 36, 1u << bits);
    } else {
        put_le32(h + 32, 0);
    }
    std::vector<uint8_t> dib;
    dib.reserve(DIB_HEADER_BYTES + table + rows);
    dib.insert(dib.end(), h, h + DIB_HEADER_BYTES);
    for (size_t i = 0; i < table / 4; i++) {
        uint8_t e[4];
        // The fourth byte of a colour entry is reserved in the format and is written as zero.
        put_le32(e, im->palette[i] & 0xFFFFFF);
        dib.insert(dib.end(), e, e + 4);
    }
    dib.insert(dib.end(), im->pixels, im->pixels + rows);
    return dib;
}

uint32_t clip_read_dib(script_context* ctx, const uint8_t* p, size_t n, size_t rows_at) {
    if (n < DIB_HEADER_BYTES) return NIL_HANDLE;
    // The header's own size says where the colour table begins (a larger header of
    // another program's), and must lie within the bytes.
    uint32_t header_size = le32(p);
    if (header_size < DIB_HEADER_BYTES || header_size > n) return NIL_HANDLE;
    int32_t width = static_cast<int32_t>(le32(p + 4));
    int32_t height = static_cast<int32_t>(le32(p + 8));
    int32_t bits = le16(p + 14);
    uint32_t compression = le32(p + 16);
    uint32_t used = le32(p + 32);
    // INT32_MIN is refused because the negation below would overflow.
    if (width <= 0 || height == 0 || height == INT32_MIN) return NIL_HANDLE;
    bool top_down = height < 0;
    if (top_down) height = -height;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return NIL_HANDLE;
    size_t at = header_size;
    if (compression == BI_BITFIELDS) {
        // The three masks follow a 40-byte header and lie inside the larger ones.
        const uint8_t* masks = p + 40;
        if (header_size == DIB_HEADER_BYTES) {
            if (n < at + 12) return NIL_HANDLE;
            at += 12;
        } else if (header_size < 52) {
            return NIL_HANDLE;
        }
        if (!standard_masks(bits, masks)) return NIL_HANDLE;
    } else if (compression != BI_RGB) {
        return NIL_HANDLE;
    }
    // A count of 0 or above 256 means the full table for the depth, so 4 bits with 0 gives 16
    // entries. A smaller count is believed and shortens the table.
    int32_t entries = bits <= 8 ? (used == 0 || used > 256 ? 1 << bits : static_cast<int32_t>(used)) : 0;
    // The subtraction cannot wrap, as the checks above keep at within n.
    if (n - at < static_cast<size_t>(entries) * 4) return NIL_HANDLE;
    uint32_t palette[256] = {};
    for (int32_t i = 0; i < entries; i++) palette[i] = le32(p + at + 4 * static_cast<size_t>(i)) & 0xFFFFFF;
    at += static_cast<size_t>(entries) * 4;
    // A given row offset is taken only if it lies between the table's end and the end of the data;
    // otherwise the rows are read right after the table.
    if (rows_at >= at && rows_at <= n) at = rows_at;
    int64_t stride = plat::surface_stride(width, bits);
    if (stride < 0 || height > IMAGE_MAX_SIDE || width > IMAGE_MAX_SIDE) return NIL_HANDLE;
    size_t rows = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (n - at < rows) return NIL_HANDLE;
    // The table may be longer than the depth can use. With 4 bits and 200 entries, all 200 are
    // stepped over in the bytes but only 16 go to the image.
    int32_t count = bits <= 8 ? std::min(entries, 1 << bits) : 0;
    uint32_t handle = image_create(ctx, width, height, bits, count, bits <= 8 ? palette : nullptr, nullptr, nullptr,
                                   nullptr);
    image_object* im = image_of(handle);
    // The copy below relies on the image having exactly the stride computed here; a different one
    // would run past its pixels.
    if (!im || !im->pixels || im->stride != stride) {
        if (handle != NIL_HANDLE) cell_release(cell_ref(handle));
        return NIL_HANDLE;
    }
    const uint8_t* src = p + at;
    if (!top_down) {
        std::memcpy(im->pixels, src, rows);
    } else {
        // Images keep the bottom row first, so a top-down picture is turned over: with 3 rows, row
        // 0 is read from source row 2.
        for (int32_t y = 0; y < height; y++)
            std::memcpy(im->pixels + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        src + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride),
                        static_cast<size_t>(stride));
    }
    return handle;
}

void kw_clipboardclear(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    plat::clipboard_clear();
}

void kw_clipboardgettext(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    std::string text;
    // Nil tells the script there was no text to read, as distinct from a text of length zero.
    if (plat::clipboard_get_text(&text)) {
        vm_push(ctx, text_cell(ctx, text.data(), static_cast<int64_t>(text.size())));
    } else {
        vm_push(ctx, NIL_CELL);
    }
}

void kw_clipboardputtext(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string text = n >= 1 ? system_arg_text(ctx, &ctx->stack_top[0]) : std::string();
    plat::clipboard_put_text(text);
    arg_drop(ctx, n);
}

void kw_clipboardgetimage(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    plat::ClipboardForm form;
    uint32_t handle = NIL_HANDLE;
    if (plat::clipboard_get_picture(PICTURE_TYPES, &form) && form.bytes) {
        const std::vector<uint8_t>& b = *form.bytes;
        if (form.type == "image/bmp") {
            if (b.size() >= BMP_FILE_HEADER_BYTES && b[0] == 'B' && b[1] == 'M') {
                uint32_t offset = le32(b.data() + 10);
                // The file counts the offset from its own start, but clip_read_dib gets the bytes
                // after the 14-byte header: 1078 becomes 1064. A value of 14 or less becomes 0,
                // meaning not given.
                size_t rows_at = offset > BMP_FILE_HEADER_BYTES ? offset - BMP_FILE_HEADER_BYTES : 0;
                handle = clip_read_dib(ctx, b.data() + BMP_FILE_HEADER_BYTES, b.size() - BMP_FILE_HEADER_BYTES,
                                       rows_at);
            }
        } else {
            value_cell file = memory_file(ctx, b.data(), b.size(), false);
            value_cell image = handle_is_null(file) ? NIL_CELL : codec_png_read(file, ctx);
            file_close(file);
            if (image_of_cell(image)) {
                // The cell's reference moves into handle and on to the stack, so it is not
                // released on this path.
                handle = image.hi;
            } else {
                cell_release(image);
            }
        }
    }
    vm_push(ctx, handle == NIL_HANDLE ? NIL_CELL : cell_ref(handle));
}

void kw_clipboardputimage(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // A wildcard can stand for several images, so the argument count is updated here and the loop
    // must use the new one.
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    while (n > 0) {
        for (int32_t i = 0;; i++) {
            // One argument may name several images; i steps through them until none is found, and
            // each is handed to the clipboard in turn.
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, i);
            image_object* im = r ? image_of_cell(*r) : nullptr;
            if (!im) break;
            put_image(ctx, im);
        }
        vm_pop(ctx);
        n--;
    }
}
