/*
 * Creates and destroys FONT objects, derives the layout of their glyph cells and ties system fonts
 * to the images that draw with them. A font is one allocation, the record followed by its cells,
 * which font_make fills from a template or defaults before font_setup computes the derived fields.
 * An image and its system font point at each other, and bind and unbind change both sides
 * together. fonts_register hands the destructor and the binding functions to the object, text and
 * image layers.
 */
#include "present/fonts/font_object.h"

#include <cstring>

#include "engine/heap.h"
#include "engine/object_kinds.h"
#include "engine/object_table.h"
#include "graphics/image_object.h"

// The generated default font, linked into the program when it was built with one.
extern const uint8_t lumora_builtin_font[] __attribute__((weak));
extern const uint32_t lumora_builtin_font_size __attribute__((weak));

font_object* font_of(uint32_t handle) { return obj_record_handle<font_object>(handle, OBJ_FONT); }
font_object* font_of_cell(value_cell c) { return obj_record<font_object>(c, OBJ_FONT); }
bool font_is_handle(uint32_t handle) { return font_of(handle) != nullptr; }

const uint8_t* font_builtin_bytes(uint32_t* size) {
    // A weak symbol that was not linked in has a null address, so the address of the size is
    // tested before its value is read.
    if (!lumora_builtin_font || !&lumora_builtin_font_size) {
        *size = 0;
        return nullptr;
    }
    *size = lumora_builtin_font_size;
    return lumora_builtin_font;
}

// Rows are padded to whole bytes: 10 pixels at 1 bit take 2 bytes, and 256 such cells of height 16
// take 8192. Zero sizes pass. When a side, count or depth is refused, the outputs are not written.
bool font_cell_sizes(int32_t bits, int32_t width, int32_t height, int32_t count, int64_t* row, int64_t* total) {
    if (width < 0 || height < 0 || count < 0 || width > FONT_CELL_MAX || height > FONT_CELL_MAX || count > 256)
        return false;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
    *row = (int64_t{bits} * width + 7) / 8;
    *total = *row * height * count;
    return *total <= FONT_GLYPH_BYTES_MAX;
}

namespace {

uint32_t font_make(int64_t n, const font_object* templ, bool zeroed) {
    if (n < 0 || n > FONT_GLYPH_BYTES_MAX) return NIL_HANDLE;
    int32_t length = static_cast<int32_t>(sizeof(font_object) + n);
    uint32_t h = zeroed ? obj_new(nullptr, length, OBJ_FONT) : obj_new_unfilled(length, OBJ_FONT);
    font_object* f = font_of(h);
    if (!f) return NIL_HANDLE;
    bool system_font = false;
    if (templ) {
        // The copy also brings over pointers that belong to the template. The name cell gets its
        // own reference, while the bindings, raster buffers and platform fonts are cleared, or
        // destroying both fonts would release them twice.
        std::memcpy(f, templ, sizeof *f);
        cell_addref(f->name_cell);
        f->bound_count = 0;
        std::memset(f->bound_images, 0, sizeof f->bound_images);
        f->raster_draw = f->raster_coverage = nullptr;
        f->rendered_count = 0;
        std::memset(f->rendered, 0, sizeof f->rendered);
        f->gdi_font = f->draw_font = nullptr;
        // The platform font is opened again from the description, so each record closes its own.
        if (templ->gdi_font) {
            winfont_make_gdi_font(f);
            system_font = true;
        }
    } else {
        f->name_cell = NIL_CELL;
    }
    if (!system_font) {
        f->gdi_font = nullptr;
        f->style_a = 255;
        std::memcpy(f->magic, "LMF", 3);
        f->version = 1;
        std::memset(f->logfont.face, 0, sizeof f->logfont.face);
        std::memcpy(f->logfont.face, "Arial", 5);
        f->logfont.height = -16;
    }
    f->self_ref = h;
    f->glyph_data = n > 0 ? reinterpret_cast<uint8_t*>(f + 1) : nullptr;
    if (f->bits_per_pixel == 0) f->bits_per_pixel = f->anti_aliased ? 8 : 1;
    font_setup(f);
    return h;
}

}  // namespace

uint32_t font_new(int64_t n, const font_object* templ) { return font_make(n, templ, true); }

uint32_t font_new_unfilled(int64_t n, const font_object* templ) {
    // The record is copied whole from the template; only the cells are left to the caller.
    return templ ? font_make(n, templ, false) : font_make(n, nullptr, true);
}

// Run this again after a change of depth or cell size. It also overwrites the saved gaps with the
// current ones.
void font_setup(font_object* f) {
    f->saved_gap_char = f->gap_char;
    f->saved_gap_space = f->gap_space;
    f->saved_gap_line = f->gap_line;
    int32_t bits = f->bits_per_pixel;
    // Base-2 logarithm, for shifts in place of divisions. At 4 bits the depth code is 2, a byte
    // holds 2 pixels (code 1), the index mask is 1 and the pixel mask 15.
    auto code = [](int32_t v) { return v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : 0; };
    f->depth_code = code(bits);
    f->pixels_per_byte = bits > 0 && bits <= 8 ? 8 / bits : 0;
    f->pixels_per_byte_code = code(f->pixels_per_byte);
    f->pixel_index_mask = f->pixels_per_byte - 1;
    f->pixel_mask = bits > 0 && bits <= 8 ? (1 << bits) - 1 : 0;
    int64_t row = 0, total = 0;
    // Sizes beyond the limits leave a font with zero row, cell and glyph bytes.
    if (!font_cell_sizes(bits > 0 ? bits : 1, f->cell_width, f->cell_height, f->char_count, &row, &total))
        row = total = 0;
    f->row_bytes = static_cast<int32_t>(row);
    f->cell_bytes = static_cast<int32_t>(row * (f->cell_height > 0 ? f->cell_height : 0));
    f->glyph_bytes = static_cast<uint32_t>(total);
    if (f->tab_unit == 0) f->tab_unit = f->gap_space;
}

// Rounds away from zero on both sides: with d 8, 9 gives 2 and -9 gives -2.
int32_t font_units_ceil(int32_t v, int32_t d) {
    if (d <= 0) d = 1;
    return v >= 0 ? static_cast<int32_t>((int64_t{v} + d - 1) / d) : static_cast<int32_t>((int64_t{v} - d + 1) / d);
}
// Halves go away from zero: with d 8, 12 gives 2, 11 gives 1 and -12 gives -2.
int32_t font_units_round(int32_t v, int32_t d) {
    if (d <= 0) d = 1;
    return v >= 0 ? static_cast<int32_t>((int64_t{v} + d / 2) / d) : static_cast<int32_t>((int64_t{v} - d / 2) / d);
}
int32_t font_units_trunc(int32_t v, int32_t d) { return d <= 0 ? v : v / d; }

namespace {

plat::SystemFont* open_system_font(const font_object* f, int32_t s) {
    const font_description& d = f->logfont;
    // The stored face name may fill its 32 bytes without a terminator, so one is added.
    char face[33];
    std::memcpy(face, d.face, 32);
    face[32] = 0;
    plat::SystemFontRequest r{};
    r.face = face;
    r.height = static_cast<int32_t>(static_cast<int64_t>(d.height) * s);
    r.width = static_cast<int32_t>(static_cast<int64_t>(d.width) * s);
    r.weight = d.weight;
    r.italic = d.italic != 0;
    r.underline = d.underline != 0;
    r.strike_out = d.strike_out != 0;
    r.pitch_family = d.pitch_and_family;
    return plat::system_font_open(r);
}

}  // namespace

void winfont_make_gdi_font(font_object* f) {
    if (f->gdi_font) return;
    // An anti-aliased font is opened 8 times larger and its cells hold 8 bits per pixel. font_make
    // calls this before font_setup, which needs the final depth.
    int32_t s = f->anti_aliased ? 8 : 1;
    f->units_per_pixel = s;
    f->bits_per_pixel = s;
    f->gdi_font = open_system_font(f, s);
}

plat::SystemFont* winfont_draw_font(font_object* f) {
    if (!f || !f->gdi_font) return nullptr;
    if (f->units_per_pixel <= 1) return f->gdi_font;
    // Opened on first use and kept until winfont_unbind_all closes it.
    if (!f->draw_font) f->draw_font = open_system_font(f, 1);
    return f->draw_font;
}

bool winfont_bind_image(font_object* f, image_object* image) {
    if (!f || !image || !f->gdi_font || f->bound_count >= FONT_BOUND_MAX) return false;
    if (image->font == f) return true;
    // An image has one font at a time, so it leaves the old font's list before joining this one.
    winfont_unbind_image(image);
    f->bound_images[f->bound_count++] = image;
    image->font = f;
    return true;
}

bool winfont_unbind_image(image_object* image) {
    if (!image || !image->font) return false;
    font_object* f = image->font;
    image->font = nullptr;
    for (int32_t i = 0; i < f->bound_count; i++) {
        if (f->bound_images[i] != image) continue;
        std::memmove(&f->bound_images[i], &f->bound_images[i + 1],
                     sizeof(image_object*) * static_cast<size_t>(f->bound_count - i - 1));
        f->bound_images[--f->bound_count] = nullptr;
        return true;
    }
    return false;
}

void winfont_unbind_all(font_object* f) {
    while (f->bound_count > 0) {
        image_object* im = f->bound_images[f->bound_count - 1];
        // If the unbinding did not remove the entry, it is dropped here, so the count falls on
        // every pass.
        if (!im || im->font != f || !winfont_unbind_image(im)) f->bound_images[--f->bound_count] = nullptr;
    }
    plat::system_font_close(f->gdi_font);
    plat::system_font_close(f->draw_font);
    f->gdi_font = f->draw_font = nullptr;
}

void winfont_free_bitmaps(font_object* f) {
    heap_free(f->raster_draw);
    heap_free(f->raster_coverage);
    f->raster_draw = f->raster_coverage = nullptr;
}

namespace {

void font_destroy(uint32_t handle) {
    font_object* f = font_of(handle);
    if (!f) return;
    winfont_unbind_all(f);
    winfont_free_bitmaps(f);
    value_cell name = f->name_cell;
    f->name_cell = NIL_CELL;
    cell_release(name);
}

font_object* bind_font(image_object* image, uint32_t font) {
    font_object* f = font_of(font);
    // The result of binding is ignored: a font without a platform font is not bound, yet its
    // record is still returned.
    if (f && image) winfont_bind_image(f, image);
    return f;
}

}  // namespace

void fonts_register() {
    obj_kind_register(OBJ_FONT, "FONT", font_destroy);
    text_state_set_font_binder(bind_font);
    image_set_font_unbinder([](image_object* image) { winfont_unbind_image(image); });
}
