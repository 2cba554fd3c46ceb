/*
 * Builds image records in the object table and draws them onto one another. A record holds a
 * byte-packed bitmap header, a palette, text state and either a surface or file data kept
 * compressed behind the record. Drawing runs from image_put through image_put_onto, which cuts the
 * rectangle and may add a temporary key mask, to image_blit, which picks the decoding, calc,
 * blending or plain raster path. Images are passed between calls as counted handles, and a record
 * pointer must be fetched again after anything that may destroy an image. Calc images and their
 * sources are linked both ways, and the links are undone before a record goes.
 */
#include "graphics/image_object.h"

#include "platform/raster/blend_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/array.h"
#include "engine/array_record.h"
#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/files/path_names.h"
#include "engine/heap.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/script_addresses.h"
#include "engine/variables.h"
#include "graphics/graphics_record.h"
#include "graphics/image_inline.h"

namespace {

// Zeroed until image_hooks_set copies a table in, so a user of a hook tests that entry for null
// first, as image_destroy does.
image_hooks g_image_hooks{};
image_file_loader g_loader = nullptr;
image_users_redraw g_users_redraw = nullptr;
image_compressed_blit g_compressed_blit = nullptr;
image_font_unbinder g_font_unbinder = nullptr;

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened before its shift, because a value of 128 or more shifted by 24 would not
// fit in a signed int.
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// Without the codecs an image file is only looked for, so that a missing one is
// reported; nothing is read from it.
value_cell load_without_codecs(script_context* ctx, bool report, const char* name) {
    value_cell f = file_open_default_ext(ctx, report, "Image", name, file_ext_image);
    // A cell of integer 0 means that no file was opened; anything else is closed again. The caller
    // gets 0 either way, which image_resolve_arg takes as nothing loaded.
    if (!cell_is_int(f) || cell_int64(f) != 0) file_close(f);
    return cell_from_int32(0);
}

}  // namespace

// Header fields are put together from single little-endian bytes, so their offsets hold whatever
// the alignment or byte order. image_construct writes them at the same offsets.
int32_t image_header_width(const image_object* im) { return static_cast<int32_t>(get_u32(im->header + 4)); }
int32_t image_header_height(const image_object* im) { return static_cast<int32_t>(get_u32(im->header + 8)); }
int32_t image_header_bits(const image_object* im) { return im->header[14] | im->header[15] << 8; }
// Non-zero only for an image that keeps compressed file data; image_blit uses this to tell the two
// sorts of image apart.
uint32_t image_header_size_image(const image_object* im) { return get_u32(im->header + 20); }
// The value 2 marks a 32-bit image whose fourth byte is alpha, and image_construct hands that on
// from a template.
uint32_t image_header_colour_space(const image_object* im) { return get_u32(im->header + 56); }

void image_hooks_set(const image_hooks& hooks) { g_image_hooks = hooks; }
const image_hooks& image_hooks_get() { return g_image_hooks; }
void image_set_file_loader(image_file_loader loader) { g_loader = loader; }
void image_set_users_redraw(image_users_redraw redraw) { g_users_redraw = redraw; }
void image_set_compressed_blit(image_compressed_blit blit) { g_compressed_blit = blit; }
void image_set_font_unbinder(image_font_unbinder unbind) { g_font_unbinder = unbind; }
void image_redraw_users(script_context* ctx, value_cell image) {
    if (g_users_redraw) g_users_redraw(ctx, image);
}

// Decodes the kept data into a new surface, which the caller must destroy. Returns null for an
// image without kept data.
plat::Surface* image_inline_pixels(const image_object* im) {
    uint32_t size = image_header_size_image(im);
    if (size == 0 || !im->pixels) return nullptr;
    return image_inline_decode(get_u32(im->header + 16), im->pixels, size, image_header_width(im),
                               image_header_height(im));
}

image_object* image_of(uint32_t handle) { return obj_record_handle<image_object>(handle, OBJ_IMAGE); }
image_object* image_of_cell(value_cell c) { return obj_record<image_object>(c, OBJ_IMAGE); }
bool image_is_handle(uint32_t handle) { return image_of(handle) != nullptr; }

// The record and its bitmap hold separate palettes, so a change to the record's one shows in
// drawing only after this copy. The count is held to 0 to 256.
void image_palette_changed(image_object* im) {
    if (!im || !im->bitmap) return;
    std::memcpy(im->bitmap->palette, im->palette, sizeof im->palette);
    im->bitmap->palette_count = std::clamp(im->palette_count, 0, 256);
}

// Fills a record on the stack, finds or makes its surface, then allocates the object and copies
// the record in. A given bitmap becomes the image's own, while a given dc is only drawn on. A
// non-zero inline_size makes an image without a surface whose file data follow the record.
// NIL_HANDLE means that no image was made.
uint32_t image_construct(script_context* ctx, int32_t width, int32_t height, int32_t bits, int32_t palette_count,
                         const uint32_t* palette, plat::Surface* bitmap, plat::Surface* dc, image_object* templ,
                         uint32_t compression, uint32_t inline_size, value_cell file) {
    if (ctx) ctx->vars_changed = 1;
    palette_count = std::clamp(palette_count, 0, 256);
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A depth of -32 asks for alpha outright. A plain 32 gets it only from a template that is
    // itself 32-bit with alpha, so a copy of such an image keeps its fourth channel.
    bool alpha = bits == -32 ||
                 (bits == 32 && templ && image_header_colour_space(templ) == 2 && image_header_bits(templ) == 32);
    if (bits == -32) bits = 32;
    if (bits < 0 || bits > 32) bits = 0;
    // Kept in 64 bits so that the product with the height below cannot overflow before it is
    // compared with the limit.
    int64_t stride = plat::surface_stride(width, bits);
    // A side past what a clip rectangle holds, rows that do not fit in 31 bits, or
    // more pixel bytes than one image may have: no image.
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE ||
        (inline_size == 0 && (stride < 0 || stride * height > plat::SURFACE_MAX_BYTES))) {
        plat::surface_destroy(bitmap);
        return NIL_HANDLE;
    }
    // The object's size is passed as a signed 32-bit number, so record and file data together must
    // fit in one.
    if (inline_size > static_cast<uint32_t>(INT32_MAX) - sizeof(image_object)) return NIL_HANDLE;

    image_object rec{};
    uint8_t* h = rec.header;
    bool big_header = alpha || inline_size != 0;
    // The longer header is needed for alpha because the field at offset 56 lies past the end of a
    // 40-byte one.
    put_u32(h, big_header ? 108 : 40);
    put_u32(h + 4, static_cast<uint32_t>(width));
    put_u32(h + 8, static_cast<uint32_t>(height));
    put_u16(h + 12, 1);
    // Compressed data carry their own depth, so the header says 0 and image_header_bits returns 0
    // for such an image.
    put_u16(h + 14, inline_size ? 0 : static_cast<uint32_t>(bits));
    put_u32(h + 16, compression);
    put_u32(h + 20, inline_size);
    // In a bitmap header 0 stands for the full number of colours of the depth: 16 entries are
    // written as 16, but 256 as 0.
    uint32_t used = palette_count >= 1 && palette_count <= 255 ? static_cast<uint32_t>(palette_count) : 0;
    put_u32(h + 32, used);
    put_u32(h + 36, used);
    if (alpha) {
        put_u32(h + 56, 2);
        rec.four_channels = 1;
    }
    // Mask rows hold one bit per pixel and are rounded up to whole 16-bit words: width 16 gives 31
    // >> 3 = 3, made even as 2, and width 17 gives 4 bytes.
    rec.mask_stride = static_cast<int32_t>(((int64_t{width} + 15) >> 3) & ~int64_t{1});
    rec.stride = inline_size ? 0 : static_cast<int32_t>(stride);
    rec.pixel_bytes = (bits + 7) >> 3;
    // The highest colour value of the depth: 15 for 4 bits, 255 for 8. Depths from 24 up share one
    // constant, which also avoids shifting a 32-bit value by 32.
    rec.full_colour = bits >= 24 ? 0xFFFFFFu : (1u << bits) - 1;
    rec.calc_source = NIL_CELL;
    rec.calc_users = NIL_CELL;
    rec.layer_users = NIL_CELL;
    rec.metafile = NIL_HANDLE;

    // The metafile is shared with the template, not copied. The new image holds a reference of its
    // own, which image_destroy or a failure below gives back.
    if (templ) {
        rec.metafile = templ->metafile;
        cell_addref(cell_ref(rec.metafile));
        rec.metafile_bytes = templ->metafile_bytes;
    }
    text_state_init(ctx, &rec.text, nullptr);
    if (templ) text_state_copy(&rec.text, &templ->text);
    // Set after the template's state is copied, which would otherwise bring the template's box,
    // clip and colour along. The clip rectangle includes its last column and row, hence the minus
    // one.
    rec.text.box_width = width;
    rec.text.box_height = height;
    rec.text.clip_rect = rect16{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
    rec.text.colour = rec.full_colour;

    if (palette) {
        std::memcpy(rec.palette, palette, static_cast<size_t>(palette_count) * 4);
        rec.palette_count = palette_count;
    } else {
        // Without a palette the image gets a grey ramp over its depth: with 4 bits n is 16 and
        // entry 5 becomes 5 * 255 / 15 = 85. Entries past n are white. Since n is at least 2, the
        // division is never by zero.
        int32_t n = bits < 8 && bits > 0 ? 1 << bits : 256;
        for (int32_t i = 0; i < 256; i++) {
            uint32_t v = i < n ? static_cast<uint32_t>(i * 255 / (n - 1)) : 255;
            rec.palette[i] = v << 16 | v << 8 | v;
        }
        rec.palette_count = n;
    }

    if (bitmap) {
        rec.bitmap = bitmap;
        rec.pixels = bitmap->pixels;
    } else if (inline_size == 0 && width > 0 && height > 0 && !dc) {
        rec.bitmap = plat::surface_create(width, height, bits, rec.palette, rec.palette_count);
        if (rec.bitmap) rec.pixels = rec.bitmap->pixels;
    }
    // A non-empty image without pixel memory is allowed only if it has a dc to draw on. An empty
    // one, with a side of 0, passes and stays without a surface.
    if (!rec.pixels && width > 0 && height > 0 && inline_size == 0) {
        if (!dc) {
            text_state_release(ctx, &rec.text);
            cell_release(cell_ref(rec.metafile));
            return NIL_HANDLE;
        }
        rec.dc = dc;
    } else if (dc) {
        rec.dc = dc;
    } else {
        // In the usual case dc and bitmap are the same surface, so it must be destroyed through
        // one of them only.
        rec.dc = rec.bitmap;
    }
    // The logical resolution of a surface is the screen's.
    if (rec.dc) rec.text.resolution_x = rec.text.resolution_y = 96;
    else rec.text.resolution_x = rec.text.resolution_y = 0;

    // Kept file data live in the same allocation as the record, directly behind it, and need no
    // separate free.
    uint32_t handle = obj_new(nullptr, static_cast<int32_t>(sizeof(image_object) + inline_size), OBJ_IMAGE);
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s) {
        // The text state, the metafile reference and the bitmap are still held by the stack record
        // alone, so they are given back here by hand.
        plat::surface_destroy(rec.bitmap);
        text_state_release(ctx, &rec.text);
        cell_release(cell_ref(rec.metafile));
        return NIL_HANDLE;
    }
    rec.handle = handle;
    if (inline_size) {
        rec.pixels = s->data + sizeof(image_object);
        // A nil or zero file reads nothing, so an image can be made with room for data and no file
        // to fill it from.
        if (!cell_is_nil(file) && !(cell_is_int(file) && cell_int64(file) == 0))
            file_read(file, rec.pixels, inline_size);
    }
    // Scripts see the pixel block at an address of its own (ele_adr, the memory
    // keywords); the bitmap's rows or the kept file data.
    int64_t block = inline_size ? int64_t{inline_size}
                   : rec.bitmap ? int64_t{rec.bitmap->stride} * rec.bitmap->height : 0;
    if (rec.pixels && block > 0 && block <= UINT32_MAX)
        rec.address = script_address_add(rec.pixels, static_cast<uint32_t>(block));
    std::memcpy(s->data, &rec, sizeof rec);
    return handle;
}

// The form for images with a surface: no compression and no file data.
uint32_t image_create(script_context* ctx, int32_t width, int32_t height, int32_t bits, int32_t palette_count,
                      const uint32_t* palette, plat::Surface* bitmap, plat::Surface* dc, image_object* templ) {
    return image_construct(ctx, width, height, bits, palette_count, palette, bitmap, dc, templ, 0, 0, NIL_CELL);
}

// The draw image, if there is one, serves as template, so its text state, metafile and alpha carry
// over. With a null context there is no template.
uint32_t image_create_like_current(script_context* ctx, int32_t width, int32_t height, int32_t bits,
                                   int32_t palette_count, const uint32_t* palette) {
    return image_create(ctx, width, height, bits, palette_count, palette, nullptr, nullptr,
                        image_current_if_any(ctx));
}

// Looks without making anything, unlike image_get_current, so a null result is normal before the
// first drawing.
image_object* image_current_if_any(script_context* ctx) {
    if (!ctx || !ctx->graphics) return nullptr;
    return image_of(ctx->graphics->draw_image);
}

image_object* image_screen(script_context* ctx) {
    if (!ctx || !ctx->graphics) return nullptr;
    return image_of(ctx->graphics->screen_image);
}

// The test against NIL_HANDLE matters because after image_release_display both handles are nil and
// would compare equal.
bool image_current_is_screen(script_context* ctx) {
    if (!ctx || !ctx->graphics) return false;
    graphics_state* g = ctx->graphics;
    return g->draw_image != NIL_HANDLE && g->draw_image == g->screen_image && image_of(g->draw_image);
}

// Sizes outside 32 to 32767 fall back to 640 by 480, each side by itself: 20 by 600 becomes 640 by
// 600. An unusable depth becomes 32, while -32 is kept as the request for alpha.
void image_screen_geometry(script_context* ctx, int32_t* width, int32_t* height, int32_t* bits) {
    auto side = [](int32_t v, int32_t fallback) { return v < 32 || v > 32767 ? fallback : v; };
    *width = side(sysvar_int_value(ctx, SV_windowsizex, 640), 640);
    *height = side(sysvar_int_value(ctx, SV_windowsizey, 480), 480);
    int32_t b = sysvar_int_value(ctx, SV_windowbitdepth, 32);
    *bits = b == -32 || plat::surface_bits_valid(b) ? b : 32;
}

// Returns the live draw image, or else makes the screen image the draw image, creating it first if
// need be. Null means no graphics state or a failed creation.
image_object* image_get_current(script_context* ctx) {
    if (!ctx || !ctx->graphics) return nullptr;
    graphics_state* g = ctx->graphics;
    if (image_object* im = image_of(g->draw_image)) return im;
    // Opening the main window makes the screen image, of the window's size and depth,
    // and draws on it. Until a window exists the screen image is made here, by the
    // same rules, and the window takes it over as it is.
    if (!image_of(g->screen_image)) {
        int32_t w, h, bits;
        image_screen_geometry(ctx, &w, &h, &bits);
        // The field gets the new handle before the old one is released, so it never names an image
        // that has just gone.
        uint32_t old = g->screen_image;
        g->screen_image = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        cell_release(cell_ref(old));
    }
    if (!image_of(g->screen_image)) return nullptr;
    uint32_t old = g->draw_image;
    // draw_image and screen_image each hold a reference even when they name the same image;
    // image_release_display gives back both.
    cell_addref(cell_ref(g->screen_image));
    g->draw_image = g->screen_image;
    cell_release(cell_ref(old));
    return image_of(g->draw_image);
}

void image_release_display(script_context* ctx) {
    if (!ctx || !ctx->graphics) return;
    graphics_state* g = ctx->graphics;
    // Each field is cleared before its reference goes, so code run by the release finds no handle
    // to an image being destroyed.
    for (uint32_t* h : {&g->draw_image, &g->screen_image}) {
        uint32_t old = *h;
        *h = NIL_HANDLE;
        cell_release(cell_ref(old));
    }
}

// The target's mode is asked before the source's, and within one image and comes before or, and or
// before xor. A target set to xor with a source set to and gives invert.
plat::RasterOp image_choose_rop(const image_object* source, const image_object* target) {
    for (const image_object* im : {target, source}) {
        if (!im) continue;
        if (im->text.mode_and) return plat::RasterOp::and_;
        if (im->text.mode_or) return plat::RasterOp::paint;
        if (im->text.mode_xor) return plat::RasterOp::invert;
    }
    return plat::RasterOp::copy;
}

// Draws w by h pixels from (sx, sy) of the source at (x, y) of the target without scaling, and
// returns 1 if drawn. The order of the cases matters: kept file data have no dc, and calc images
// must be caught before blending.
int32_t image_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                   image_object* source, int32_t sx, int32_t sy, plat::RasterOp rop) {
    if (!target || !source) return 0;
    // Kept-compressed file data is decoded for each drawing, unless the target takes
    // the data as they are.
    if (image_header_size_image(source) != 0) {
        // The hook is offered plain copies only. If it declines, the data are decoded and drawn
        // like any other surface.
        if (g_compressed_blit && rop == plat::RasterOp::copy &&
            g_compressed_blit(ctx, target, x, y, w, h, source, sx, sy))
            return 1;
        plat::Surface* decoded = image_inline_pixels(source);
        if (!decoded || !target->dc) {
            plat::surface_destroy(decoded);
            return 0;
        }
        bool done;
        if (source->text.flip_x || source->text.flip_y) {
            // A flipped source is read from its mirrored start with a negative extent: in 100
            // columns sx = 10 starts at column 89 and runs leftwards.
            int32_t fsx = source->text.flip_x ? decoded->width - sx - 1 : sx;
            int32_t fsy = source->text.flip_y ? decoded->height - sy - 1 : sy;
            done = plat::surface_stretch(target->dc, x, y, w, h, decoded, fsx, fsy, source->text.flip_x ? -w : w,
                                         source->text.flip_y ? -h : h, rop);
        } else {
            done = plat::surface_blit(target->dc, x, y, w, h, decoded, sx, sy, rop);
        }
        plat::surface_destroy(decoded);
        return done ? 1 : 0;
    }
    if (source->calc_flag) return image_calc_blit(ctx, target, x, y, w, h, source, sx, sy);
    // Filters and alpha apply to plain copies only; with and, or and xor the pixels go through the
    // raster operation unblended.
    if (rop == plat::RasterOp::copy && (target->text.filter != 0 || source->text.filter != 0 || source->text.alpha))
        return image_blend_blit(ctx, target, x, y, w, h, source, sx, sy);
    plat::Surface* dst = target->dc;
    plat::Surface* src = source->dc;
    if (!dst || !src) return 0;
    bool flipped = source->text.flip_x || source->text.flip_y;
    int32_t fsx = sx, fsy = sy, fsw = w, fsh = h;
    if (source->text.flip_x) {
        fsx = image_header_width(source) - sx - 1;
        fsw = -w;
    }
    if (source->text.flip_y) {
        fsy = image_header_height(source) - sy - 1;
        fsh = -h;
    }
    auto pass = [&](plat::Surface* from, plat::RasterOp op) {
        return flipped ? plat::surface_stretch(dst, x, y, w, h, from, fsx, fsy, fsw, fsh, op)
                       : plat::surface_blit(dst, x, y, w, h, from, sx, sy, op);
    };
    // Three passes leave the target alone where the mask is white and put the source where it is
    // black. With target 0F and source 33 in hex, the first invert gives 3C. A white mask keeps 3C
    // and the second invert restores 0F; a black one gives 0 and then 33. The caller's rop plays
    // no part here.
    if (source->mask_bitmap) {
        pass(src, plat::RasterOp::invert);
        pass(source->mask_bitmap, plat::RasterOp::and_);
        return pass(src, plat::RasterOp::invert) ? 1 : 0;
    }
    return pass(src, rop) ? 1 : 0;
}

// Mixes source and target by a filter from 0, all source, to 255, all target, and by the source's
// alpha where it has one. Returns 1 even when nothing needed drawing.
int32_t image_blend_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                         image_object* source, int32_t sx, int32_t sy) {
    (void)ctx;
    if (!target || !source || !target->dc || !source->dc) return 1;
    // A non-zero filter of the source wins over the target's.
    int32_t f = (source->text.filter != 0 ? source->text.filter : target->text.filter) & 255;
    if (f == 255) return 1;
    // Cut to both images so that every address below is inside them.
    int32_t tw = target->dc->width, th = target->dc->height, sw = source->dc->width, shh = source->dc->height;
    // x - sx is the target column where source column 0 would fall, so this keeps both column
    // numbers from being negative. With x = -3 and sx = 0 drawing starts at target column 0 and
    // source column 3.
    int32_t x0 = std::max({0, x, x - sx}), y0 = std::max({0, y, y - sy});
    int32_t x1 = std::min({x + w, tw, x - sx + sw}), y1 = std::min({y + h, th, y - sy + shh});
    if (x0 >= x1 || y0 >= y1) return 1;
    const plat::Surface* mask = source->mask_bitmap;
    // The two weights add up to 256, so the shift by 8 is the division and a channel cannot exceed
    // 255. With f = 127, s = 200 and d = 100 the result is (25600 + 12800) >> 8 = 150.
    auto blend = [f](uint32_t s, uint32_t d) { return (s * static_cast<uint32_t>(255 - f) + d * static_cast<uint32_t>(f + 1)) >> 8; };
    // Bytes are touched directly only if both images own their pixels and have at least three
    // bytes each; other pairs take the slower loop below.
    bool direct = target->pixels && source->pixels && target->bitmap && source->bitmap &&
                  target->dc->bits >= 24 && source->dc->bits >= 24;
    if (direct) {
        int32_t tb = target->dc->bits / 8, sbp = source->dc->bits / 8;
        bool use_alpha = source->text.alpha && source->dc->bits == 32;
        for (int32_t ty = y0; ty < y1; ty++) {
            int32_t syy = ty - y + sy;
            uint8_t* trow = plat::surface_row(target->dc, ty);
            const uint8_t* srow = plat::surface_row(source->dc, syy);
            if (tb == 4 && sbp == 4 && (use_alpha || f != 0)) {
                // Whole rows through the blend kernels, the key colour's mask beside them.
                plat::MaskRow m{mask ? plat::surface_row(mask, syy) : nullptr, x0 - x + sx};
                uint8_t* t = trow + static_cast<ptrdiff_t>(x0) * 4;
                const uint8_t* s = srow + static_cast<ptrdiff_t>(x0 - x + sx) * 4;
                if (use_alpha) plat::row_blend_opacity32(t, s, x1 - x0, f, m);
                else plat::row_blend_filter32(t, s, x1 - x0, f, m);
                continue;
            }
            for (int32_t tx = x0; tx < x1; tx++) {
                int32_t sxx = tx - x + sx;
                // A mask bit of 1 means transparent, the same sense as in the three passes of
                // image_blit.
                if (mask && plat::surface_get_raw(mask, sxx, syy) == 1) continue;
                uint8_t* tp = trow + static_cast<ptrdiff_t>(tx) * tb;
                const uint8_t* sp = srow + static_cast<ptrdiff_t>(sxx) * sbp;
                if (use_alpha) {
                    uint32_t a = sp[3];
                    // The filter weakens the pixel's alpha: 255 under a filter of 127 becomes (255
                    // * 128) >> 8 = 127.
                    if (f != 0) a = (a * static_cast<uint32_t>(255 - f)) >> 8;
                    if (a == 0) continue;
                    // Full opacity is copied because the formula below would still let in one part
                    // in 256 of the target: 255 over 0 would come out as 254.
                    if (f == 0 && a == 255) {
                        tp[0] = sp[0], tp[1] = sp[1], tp[2] = sp[2];
                        continue;
                    }
                    // Only the three colour bytes are mixed; the target's fourth byte stays as it
                    // was. With a = 128, 200 over 100 gives 150.
                    for (int c = 0; c < 3; c++) tp[c] = static_cast<uint8_t>((tp[c] * (256 - a) + sp[c] * a) >> 8);
                } else if (f == 0) {
                    // Copied for the same reason as full opacity: the blend at f = 0 weighs the
                    // source by 255 of 256 and would darken it.
                    tp[0] = sp[0], tp[1] = sp[1], tp[2] = sp[2];
                } else {
                    for (int c = 0; c < 3; c++) tp[c] = static_cast<uint8_t>(blend(sp[c], tp[c]));
                }
            }
        }
        return 1;
    }
    // Works on colour values through the surface's own pixel access, so it serves palette and
    // 16-bit depths too. The source's alpha is not looked at.
    for (int32_t ty = y0; ty < y1; ty++) {
        for (int32_t tx = x0; tx < x1; tx++) {
            int32_t sxx = tx - x + sx, syy = ty - y + sy;
            if (mask && plat::surface_get_raw(mask, sxx, syy) == 1) continue;
            uint32_t s = plat::surface_get_pixel(source->dc, sxx, syy), d = plat::surface_get_pixel(target->dc, tx, ty);
            uint32_t v = 0;
            for (int c = 0; c < 24; c += 8) v |= (blend((s >> c) & 255, (d >> c) & 255) & 255) << c;
            plat::surface_set_pixel(target->dc, tx, ty, v);
        }
    }
    return 1;
}

// Runs one pass of a weighted sum. Each pixel of the calc image is an instruction: blue is a
// weight and green and red are vertical and horizontal displacements, all counted from 128. Passes
// add into the target's calc_sums, and the target changes only in the pass whose source has
// calc_last set, so sampling the target itself still reads unchanged pixels.
int32_t image_calc_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                        image_object* source, int32_t sx, int32_t sy) {
    (void)ctx;
    if (!target || !source || !source->dc || !target->dc || w <= 0 || h <= 0) return 1;
    // The sums belong to one rectangle size. A pass of another size drops what earlier passes had
    // gathered and starts a new buffer.
    if (!target->calc_sums || target->calc_sums_width != w || target->calc_sums_height != h) {
        heap_free(target->calc_sums);
        target->calc_sums = static_cast<calc_sum*>(
            heap_alloc(static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(calc_sum)));
        target->calc_sums_width = target->calc_sums ? w : 0;
        target->calc_sums_height = target->calc_sums ? h : 0;
        if (!target->calc_sums) return 1;
    }
    // Without a live calc source the target samples itself.
    image_object* sampled = image_of_cell(source->calc_source);
    if (!sampled) sampled = target;
    const plat::Surface* S = sampled->dc;
    if (!S) return 1;
    // With pixels in memory the loop below reads bytes through a table of row addresses; otherwise
    // it asks the surface for each pixel.
    bool mem = sampled->pixels && sampled->bitmap && S->bits >= 24;
    int32_t sbp = S->bits / 8;
    // Row addresses of the whole sampled image, as many as it has rows.
    std::vector<const uint8_t*> rows(mem ? static_cast<size_t>(S->height) : 0);
    for (size_t r = 0; r < rows.size(); r++) rows[r] = plat::surface_row(S, static_cast<int32_t>(r));
    const plat::Surface* C = source->dc;
    for (int32_t i = 0; i < h; i++) {
        for (int32_t j = 0; j < w; j++) {
            int32_t cx = sx + j, cy = sy + i;
            if (cx < 0 || cy < 0 || cx >= C->width || cy >= C->height) continue;
            uint32_t code = plat::surface_rgb_from_raw(C, plat::surface_get_raw(C, cx, cy));
            int32_t c = code & 255, v = (code >> 8) & 255, u = (code >> 16) & 255;
            // Neither 128, a weight of zero, nor 0 adds anything, so real weights run from -127 to
            // 127.
            if (c == 128 || c == 0) continue;
            int32_t wgt = c - 128, aw = wgt < 0 ? -wgt : wgt;
            calc_sum& e = target->calc_sums[static_cast<size_t>(i) * static_cast<size_t>(w) + static_cast<size_t>(j)];
            // Zero displacement codes sample nothing and stand for a constant: black for a
            // positive weight, white for a negative one. Blue 131 adds only weight 3; blue 125
            // adds 765 to each channel and weight 3.
            if (u == 0 && v == 0) {
                if (wgt < 0) {
                    e.red += 255u * aw;
                    e.green += 255u * aw;
                    e.blue += 255u * aw;
                }
                e.weight += static_cast<uint32_t>(aw);
                continue;
            }
            // With x = 10, j = 2 and a red of 130 the sampled column is 14, plus the image's
            // offset. The sum is kept in 64 bits so that a large offset cannot wrap into range.
            int64_t px = int64_t{x} + j + u - 128 + sampled->text.offset_x;
            int64_t py = int64_t{y} + i + v - 128 + sampled->text.offset_y;
            // A sample outside the image adds no weight either, so at the edges the average is
            // taken over the samples that exist.
            if (px < 0 || py < 0 || px >= S->width || py >= S->height) continue;
            uint32_t r, g, b, a = 0;
            if (mem) {
                const uint8_t* p = rows[static_cast<size_t>(py)] + px * sbp;
                b = p[0], g = p[1], r = p[2];
                if (sbp == 4) a = p[3];
            } else {
                uint32_t rgb = plat::surface_get_pixel(S, static_cast<int32_t>(px), static_cast<int32_t>(py));
                r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
            }
            // A negative weight counts as the complement with a positive one: weight -3 on a red
            // of 200 adds 55 * 3. The unsigned sums thus never need to go down.
            if (wgt < 0) r = 255 - r, g = 255 - g, b = 255 - b;
            e.red += r * aw;
            e.green += g * aw;
            e.blue += b * aw;
            if (S->bits == 32) e.alpha += a * aw;
            e.weight += static_cast<uint32_t>(aw);
        }
    }
    if (source->calc_last) {
        plat::Surface* T = target->dc;
        bool tmem = target->pixels && target->bitmap && T->bits >= 24;
        for (int32_t i = 0; i < h; i++) {
            for (int32_t j = 0; j < w; j++) {
                const calc_sum& e = target->calc_sums[static_cast<size_t>(i) * static_cast<size_t>(w) + static_cast<size_t>(j)];
                int32_t tx = x + j, ty = y + i;
                // A pixel that gathered no weight keeps its old colour, which also keeps the
                // division below from being by zero.
                if (e.weight == 0 || tx < 0 || ty < 0 || tx >= T->width || ty >= T->height) continue;
                // Each part added was at most 255 times its weight, so the averages fit in a byte.
                // A sample of 200 and one of 0, both at weight 2, give 400 / 4 = 100.
                uint32_t r = e.red / e.weight, g = e.green / e.weight, b = e.blue / e.weight, a = e.alpha / e.weight;
                if (tmem) {
                    uint8_t* p = plat::surface_row(T, ty) + static_cast<ptrdiff_t>(tx) * (T->bits / 8);
                    p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
                    if (T->bits == 32) p[3] = static_cast<uint8_t>(a);
                } else {
                    plat::surface_set_pixel(T, tx, ty, (r & 255) << 16 | (g & 255) << 8 | (b & 255));
                }
            }
        }
        // Cleared so that the next series of passes starts from nothing. The buffer is kept for
        // reuse and freed by image_destroy.
        std::memset(target->calc_sums, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(calc_sum));
    }
    return 1;
}

// Orders the two corners and cuts them to the clip rectangle, if asked, and to the image. Corners
// are inclusive. A false result means an empty area, and the corners may already have been changed
// by then.
bool image_grab_bounds(const image_object* cur, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2, bool clip) {
    if (!cur) return false;
    if (*x1 > *x2) std::swap(*x1, *x2);
    if (*y1 > *y2) std::swap(*y1, *y2);
    if (clip) {
        const rect16& c = cur->text.clip_rect;
        if (*x2 < c.left || *x1 > c.right || *y2 < c.top || *y1 > c.bottom) return false;
        *x1 = std::max<int32_t>(*x1, c.left), *y1 = std::max<int32_t>(*y1, c.top);
        *x2 = std::min<int32_t>(*x2, c.right), *y2 = std::min<int32_t>(*y2, c.bottom);
    }
    *x1 = std::max(*x1, 0), *y1 = std::max(*y1, 0);
    *x2 = std::min(*x2, image_header_width(cur) - 1), *y2 = std::min(*y2, image_header_height(cur) - 1);
    // An area outside the image ends up reversed: in a width of 100, columns 120 to 150 become 120
    // to 99.
    return *x1 <= *x2 && *y1 <= *y2;
}

// Copies part of the current image into a new one, whose handle passes to the caller. A depth
// below 1 takes that of the current image, except -32, which asks for alpha.
uint32_t image_grab_area(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t bits, bool clip) {
    image_object* cur = image_get_current(ctx);
    if (!cur || !image_grab_bounds(cur, &x1, &y1, &x2, &y2, clip)) return NIL_HANDLE;
    if (bits < 1 && bits != -32) bits = image_header_bits(cur);
    // The null context means that no template is used, so the new image starts with a fresh text
    // state. The plus one follows from inclusive corners: 10 to 19 is ten columns.
    uint32_t h = image_create_like_current(nullptr, x2 - x1 + 1, y2 - y1 + 1, bits, 0, nullptr);
    image_object* im = image_of(h);
    if (!im) return NIL_HANDLE;
    // The grabbed image remembers where it came from; image_calc_blit adds these offsets when it
    // samples an image.
    im->text.offset_x = x1;
    im->text.offset_y = y1;
    if (cur->dc && im->dc) plat::surface_blit(im->dc, 0, 0, x2 - x1 + 1, y2 - y1 + 1, cur->dc, x1, y1, plat::RasterOp::copy);
    return h;
}

// Draws the source's text box, not its full header size, at (x, y), cut to the clip rectangle if
// given and to the target.
void image_put_onto(script_context* ctx, image_object* source, image_object* target, int32_t x, int32_t y,
                    const rect16* clip) {
    if (!source || !target) return;
    int64_t l = x, t = y, r = int64_t{x} + source->text.box_width - 1, b = int64_t{y} + source->text.box_height - 1;
    int64_t dx0 = 0, dy0 = 0;
    // What is cut off at the left or top moves the start in the source by the same amount, and two
    // cuts add up. A box 20 wide at x = -5 becomes columns 0 to 14, read from source column 5.
    // Returns false when nothing is left.
    auto cut = [&](int64_t cl, int64_t ct, int64_t cr, int64_t cb) {
        if (r < cl || l > cr || b < ct || t > cb) return false;
        if (l < cl) dx0 += cl - l, l = cl;
        if (t < ct) dy0 += ct - t, t = ct;
        r = std::min(r, cr);
        b = std::min(b, cb);
        return l <= r && t <= b;
    };
    if (clip && !cut(clip->left, clip->top, clip->right, clip->bottom)) return;
    if (!cut(0, 0, int64_t{image_header_width(target)} - 1, int64_t{image_header_height(target)} - 1)) return;
    // A key-colour mask lives for this one drawing. A mask the image already had makes this false,
    // so it is used and not freed afterwards.
    bool made = image_make_tran_mask(source, &target->text);
    image_blit(ctx, target, static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l + 1),
               static_cast<int32_t>(b - t + 1), source, static_cast<int32_t>(dx0), static_cast<int32_t>(dy0),
               image_choose_rop(source, target));
    if (made) image_free_mask(source);
}

// Hands back the same handle whether or not anything was drawn, and neither takes nor gives up a
// reference.
uint32_t image_put(script_context* ctx, uint32_t handle, int32_t x, int32_t y, bool clip) {
    image_object* source = image_of(handle);
    if (!source) return handle;
    image_object* target = image_get_current(ctx);
    if (!target) return handle;
    rect16 c = target->text.clip_rect;
    image_put_onto(ctx, source, target, x, y, clip ? &c : nullptr);
    return handle;
}

// Given bits replace an existing mask, while null bits keep one that is there or add a bare one
// for the caller to fill. If the surface cannot be made, mask_bitmap stays null, which callers
// must test.
void image_create_mask(image_object* im, const uint8_t* mask_bits) {
    if (!im) return;
    if (mask_bits) image_free_mask(im);
    if (im->mask_bitmap) return;
    int32_t w = image_header_width(im), h = image_header_height(im);
    // Black and white entries make a mask bit count as all bits clear or all bits set in the and
    // pass of image_blit.
    static const uint32_t mono[2] = {0x000000, 0xFFFFFF};
    im->mask_bitmap = plat::surface_create(w, h, 1, mono, 2);
    if (!im->mask_bitmap || !mask_bits) return;
    // Copied row by row because the given rows are mask_stride apart while the surface has a
    // stride of its own; the shorter one limits each copy.
    for (int32_t y = 0; y < h; y++)
        std::memcpy(plat::surface_row(im->mask_bitmap, y), mask_bits + static_cast<size_t>(y) * im->mask_stride,
                    static_cast<size_t>(std::min(im->mask_stride, im->mask_bitmap->stride)));
}

// Builds a mask from the transparent colour and returns true only if it did; the caller must then
// call image_free_mask.
bool image_make_tran_mask(image_object* source, const text_state* target_state) {
    if (!source || source->mask_bitmap) return false;
    if (!source->text.transparent && !(target_state && target_state->transparent)) return false;
    if (!source->dc) return false;
    image_create_mask(source, nullptr);
    if (!source->mask_bitmap) return false;
    // The source's own key colour comes first, and the target's is used only if the source has
    // none switched on.
    uint32_t key = source->text.transparent ? source->text.transparent_colour : target_state->transparent_colour;
    plat::surface_key_mask(source->mask_bitmap, source->dc, key);
    return true;
}

// The pointer is cleared because a non-null mask_bitmap means a usable mask to the drawing paths
// and stops a new one from being made.
void image_free_mask(image_object* im) {
    if (!im) return;
    plat::surface_destroy(im->mask_bitmap);
    im->mask_bitmap = nullptr;
}

namespace {

// Advances the number of a file name in place: pic9.bmp becomes pic10.bmp, pic.bmp
// pic1.bmp. The buffer has room for one more character.
void next_numbered_name(char* name) {
    size_t len = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    size_t end = dot ? static_cast<size_t>(dot - name) : len;
    size_t leftmost_zero = SIZE_MAX;
    bool any_digit = false;
    // Goes from the right, turning each 9 into 0 until a digit can be raised. Other characters are
    // stepped over, so digits apart act as one number: a1b9.bmp becomes a2b0.bmp.
    for (size_t i = end; i-- > 0;) {
        char c = name[i];
        if (c < '0' || c > '9') continue;
        any_digit = true;
        if (c < '9') {
            name[i] = static_cast<char>(c + 1);
            return;
        }
        name[i] = '0';
        leftmost_zero = i;
    }
    // No digit could be raised, so the number grows by one place: 99 has become 00 and gets a 1 in
    // front, giving 100. The move takes the closing zero byte along.
    size_t at = any_digit ? leftmost_zero : end;
    std::memmove(name + at + 1, name + at, len - at + 1);
    name[at] = '1';
}

bool cell_is_zero(value_cell c) { return cell_is_int(c) && cell_int64(c) == 0; }

}  // namespace

// Finds the image or image array that an argument means: the argument itself, then a variable of
// that name, then a file, which is loaded and kept in a global variable so that the next use finds
// it. The returned cell still belongs to its holder, so a caller that keeps the image must add a
// reference.
value_cell* image_resolve_arg(script_context* ctx, value_cell* arg, value_cell name, int32_t index) {
    value_cell* result = nullptr;
    value_cell var_name = NIL_CELL;
    if (cell_is_nil(name) || cell_is_zero(name)) {
        if (!arg || cell_is_nil(*arg) || cell_is_zero(*arg)) return nullptr;
        if (image_of_cell(*arg) || obj_live_of_kind(*arg, OBJ_ARRAY)) {
            result = arg;
            // The jump skips the release of var_name, which is still nil at this point.
            goto pick;
        }
        name = *arg;
    }
    var_name = variable_name_from_path(ctx, name);
    if (value_cell* v = variable_find(ctx, var_name); v && (image_of_cell(*v) || obj_live_of_kind(*v, OBJ_ARRAY))) {
        result = v;
    } else if (arg) {
        // The argument is turned into text in place, so the caller's cell holds a string
        // afterwards.
        if (!obj_live_of_kind(*arg, OBJ_STRING)) {
            value_cell text = cell_to_string(ctx, *arg);
            cell_store(arg, text);
        }
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(*arg, &len);
        std::string file(bytes ? reinterpret_cast<const char*>(bytes) : "", bytes ? static_cast<size_t>(len) : 0);
        image_file_loader load = g_loader ? g_loader : load_without_codecs;
        value_cell loaded = cell_from_int32(0);
        const char* base = file_get_base_name(file.c_str());
        size_t base_at = static_cast<size_t>(base - file.c_str());
        // A plus sign in the base name asks for a numbered series, loaded into an array. The name
        // is cut at the plus: pic1.bmp+ starts with pic1.bmp.
        const char* plus = std::strchr(base, '+');
        // Numbered names are built in a buffer of 1024 bytes.
        if (plus && file.size() + 2 < 1024) {
            char buf[1024];
            std::memcpy(buf, file.c_str(), file.size() + 1);
            size_t cut = base_at + static_cast<size_t>(plus - base);
            buf[cut] = 0;
            bool has_digit = false;
            for (size_t i = base_at; i < cut; i++) has_digit |= buf[i] >= '0' && buf[i] <= '9';
            // With no digit before the plus the series starts at 0, with the extension put back
            // behind it. An empty buffer, set when this does not fit, makes the loop below load
            // nothing.
            if (!has_digit) {
                const char* ext = file_get_extension(file.c_str());
                size_t ext_len = ext ? std::strlen(ext) : 0;
                if (cut + 1 + ext_len + 2 < sizeof buf) {
                    buf[cut] = '0';
                    buf[cut + 1] = 0;
                    if (ext) std::memcpy(buf + cut + 1, ext, ext_len + 1);
                } else {
                    buf[0] = 0;
                }
            }
            value_cell list = NIL_CELL;
            bool report = true;
            while (buf[0]) {
                value_cell one = load(ctx, report, buf);
                // Only the first file is reported if missing, since a later miss is simply the end
                // of the series.
                report = false;
                if (cell_is_zero(one) || cell_is_nil(one)) break;
                array_append(&list, one);
                cell_release(one);
                // next_numbered_name may lengthen the name by one character, so the series stops
                // while there is still room for it.
                if (std::strlen(buf) + 2 >= sizeof buf) break;
                next_numbered_name(buf + base_at);
            }
            loaded = cell_is_nil(list) ? cell_from_int32(0) : list;
        } else if (!plus) {
            loaded = load(ctx, true, file.c_str());
        } else {
            // A numbered name too long to number names no file, as a missing one.
            file_report_missing(ctx, "Image", file.data(), file.size());
        }
        if (!cell_is_zero(loaded) && !cell_is_nil(loaded)) {
            value_cell* v = variable_global(ctx, var_name);
            if (v) {
                // The variable takes over the reference from loading, so it is released here only
                // when there is no variable to hold it.
                cell_store(v, loaded);
                result = v;
            } else {
                cell_release(loaded);
            }
        }
    }
    cell_release(var_name);
    if (!result) return nullptr;
pick:
    if (obj_live_of_kind(*result, OBJ_ARRAY)) {
        // A negative index asks for the array itself. For a single image, index 0 or below gives
        // the image and anything higher gives null.
        if (index < 0) return result;
        return array_find(result, cell_from_int32(index));
    }
    return index > 0 ? nullptr : result;
}

// Takes the top argument off the stack and returns its image with a reference the caller must
// release, or NIL_HANDLE.
uint32_t image_arg_take(script_context* ctx) {
    value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
    image_object* im = r ? image_of_cell(*r) : nullptr;
    uint32_t handle = im ? im->handle : NIL_HANDLE;
    // Added before the pop, which may give up the last other reference to the image.
    if (im) cell_addref(cell_ref(handle));
    vm_pop(ctx);
    return handle;
}

// Gives back one reference and clears the caller's pointer first, as the record may be gone once
// the release returns.
void image_release(image_object** p) {
    if (!p || !*p) return;
    uint32_t h = (*p)->handle;
    *p = nullptr;
    cell_release(cell_ref(h));
}

// Destroys the object outright instead of giving back a reference, so it suits only an image that
// nothing else holds.
void image_destroy_temp(image_object** p) {
    if (!p || !*p) return;
    uint32_t h = (*p)->handle;
    *p = nullptr;
    obj_destroy(h);
}

// Links a calc image to the image it samples. The forward link, calc_source, owns a reference; the
// backward one in calc_users does not, or the two would keep each other alive. If either cell is
// no image nothing changes and the result is true.
bool image_set_calc_source(value_cell image, value_cell source) {
    image_object* im = image_of_cell(image);
    image_object* src = image_of_cell(source);
    if (!im || !src) return true;
    image_unlink_calc_source(image);
    // Both records are fetched again because dropping the old link may have released the last
    // reference to an image.
    src = image_of_cell(source);
    im = image_of_cell(image);
    if (!array_set(&src->calc_users, image, image)) return false;
    // The list does not own its entries: give back the two references storing took.
    cell_release(image);
    cell_release(image);
    im = image_of_cell(image);
    if (!im) return true;
    cell_addref(source);
    im->calc_source = source;
    return true;
}

void image_unlink_calc_source(value_cell image) {
    image_object* im = image_of_cell(image);
    if (!im) return;
    image_object* src = image_of_cell(im->calc_source);
    if (!src) return;
    // Removing the entry gives up a reference for its key and one for its value, but the list owns
    // neither. Both are added beforehand, or the image could be destroyed here.
    cell_addref(image);
    cell_addref(image);
    array_remove(nullptr, &src->calc_users, image);
    im = image_of_cell(image);
    value_cell old = im->calc_source;
    // Cleared before the release, since destroying the source walks its users and must not find
    // this link again.
    im->calc_source = NIL_CELL;
    cell_release(old);
}

// Each unlinking removes the entry from the list, so the loop keeps taking entry 0. The count read
// at the start bounds it, and the record is looked up by handle each time because images may go
// meanwhile.
void image_unlink_calc_users(image_object* im) {
    if (!im) return;
    uint32_t self = im->handle;
    array_object* a = obj_record<array_object>(im->calc_users, OBJ_ARRAY);
    int32_t n = a ? a->count : 0;
    for (int32_t i = 0; i < n; i++) {
        im = image_of(self);
        a = im ? obj_record<array_object>(im->calc_users, OBJ_ARRAY) : nullptr;
        if (!a || a->count == 0) break;
        image_unlink_calc_source(a->entries[0].key);
    }
}

// Breaks the link of every live image. Two images that are each other's source hold references on
// one another and would otherwise never be freed.
void image_unlink_all_calc_sources() {
    // Unlinking may destroy images (a source whose last holder was its user): the
    // walk looks at each slot as it is then.
    for (uint32_t i = 1; i <= static_cast<uint32_t>(g_objects.highest); i++) {
        object_slot* s = obj_live_slot(i);
        if (!s || s->kind != OBJ_IMAGE) continue;
        image_unlink_calc_source(cell_ref(obj_handle(i)));
    }
}

// Gives up what the record holds, while its slot is still live, since the unlinking steps find the
// image by handle. Pointers are cleared as they are freed, and the slot itself is left to the
// caller.
void image_destroy(uint32_t handle) {
    image_object* im = image_of(handle);
    if (!im) return;
    heap_free(im->calc_sums);
    im->calc_sums = nullptr;
    if (im->font && g_font_unbinder) g_font_unbinder(im);
    text_state_release(nullptr, &im->text);
    cell_release(cell_ref(im->metafile));
    im->metafile = NIL_HANDLE;
    im->metafile_bytes = nullptr;
    // Called while the bitmap and dc are still there, so whoever uses the image can let go of them
    // first.
    if (g_image_hooks.detach_image_users) g_image_hooks.detach_image_users(im);
    image_unlink_calc_users(im);
    image_unlink_calc_source(cell_ref(handle));
    im = image_of(handle);
    if (!im) return;
    // The list is taken out of the record before it is released, so nothing reached from the
    // release sees a list that is going away.
    value_cell users = im->calc_users;
    im->calc_users = NIL_CELL;
    cell_release(users);
    cell_store(&im->layer_users, NIL_CELL);
    image_free_mask(im);
    // Withdrawn before the surface goes, so that no script address still leads to freed pixels.
    script_address_remove(im->address);
    im->address = 0;
    // Only the bitmap is owned. The dc is either this same surface or one handed in from outside,
    // and the pixels lie in the bitmap or in the object itself, so those two are just cleared.
    plat::surface_destroy(im->bitmap);
    im->bitmap = nullptr;
    im->dc = nullptr;
    im->pixels = nullptr;
}
