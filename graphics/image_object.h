// Image objects (kind IMAGE): a pixel surface with its palette, bitmap header, the
// embedded text state and an optional one-bit transparency mask; the central blit
// with its translucent, alpha and calc forms; placing images on images; resolving an
// image argument; release and destruction.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "graphics/text_state.h"
#include "platform/raster/blit.h"
#include "platform/raster/surface.h"

struct script_context;

// One accumulation entry of a calc blit.
struct calc_sum {
    uint32_t red, green, blue, alpha;
    uint32_t weight;  // 32 bits: a sum of up to 127 per calc image cannot wrap
};

inline constexpr uint32_t IMAGE_COMPRESSION_NONE = 0, IMAGE_COMPRESSION_JPEG = 4, IMAGE_COMPRESSION_PNG = 5,
                          IMAGE_COMPRESSION_METAFILE = 999;
inline constexpr int32_t IMAGE_HEADER_BYTES = 108;
// The largest side an image can have: its clip rectangle and the sizes scripts read
// are 16-bit, as the window's are.
inline constexpr int32_t IMAGE_MAX_SIDE = 32767;

struct image_object {
    uint8_t* pixels;      // first byte of the bottom row, or of the inline data
    uint32_t address;     // the script address of the pixel block; 0 without one
    int32_t stride;
    int32_t pixel_bytes;
    uint8_t calc_flag;
    calc_sum* calc_sums;  // program heap
    int32_t calc_sums_width, calc_sums_height;
    uint8_t calc_last;
    value_cell calc_source;
    value_cell calc_users;
    uint32_t full_colour;
    uint32_t handle;
    plat::Surface* bitmap;       // the image's own pixel surface, owned
    plat::Surface* mask_bitmap;  // one-bit mask, 1 = transparent, owned
    int32_t mask_stride;
    plat::Surface* dc;           // where drawing goes: bitmap, or a foreign surface
    int32_t palette_count;
    uint64_t frame_delay;        // 32.32 seconds
    text_state text;
    font_object* font;
    value_cell layer_users;
    uint8_t four_channels;
    uint32_t metafile;
    const uint8_t* metafile_bytes;
    uint8_t header[IMAGE_HEADER_BYTES];  // the bitmap header, little-endian
    uint32_t palette[256];               // entries B, G, R, 0: 0x00RRGGBB as words
};

// Header fields.
int32_t image_header_width(const image_object* im);
int32_t image_header_height(const image_object* im);
int32_t image_header_bits(const image_object* im);
uint32_t image_header_size_image(const image_object* im);
uint32_t image_header_colour_space(const image_object* im);

// What the presentation does when images change or go, set when it registers.
struct image_hooks {
    // Marks an area of the screen image dirty (corners in any order, clip flag).
    void (*dirty_rect)(script_context* ctx, int32_t l, int32_t t, int32_t r, int32_t b, bool clip);
    // Shows the dirty areas.
    void (*refresh)(script_context* ctx);
    // The layers that show an image let it go (before it is destroyed).
    void (*detach_image_users)(image_object* image);
    // Marks the whole screen dirty, in place of the dirty areas so far.
    void (*dirty_screen)(script_context* ctx);
};
void image_hooks_set(const image_hooks& hooks);
const image_hooks& image_hooks_get();
// Marks for redraw the layers that show an image or frame list (set by the layers).
using image_users_redraw = void (*)(script_context* ctx, value_cell image);
void image_set_users_redraw(image_users_redraw redraw);
void image_redraw_users(script_context* ctx, value_cell image);

// Draws an image that keeps file data onto a target that takes such data as they are
// (the printer page), set by the printing code: true when it drew it.
using image_compressed_blit = bool (*)(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w,
                                       int32_t h, image_object* source, int32_t sx, int32_t sy);
void image_set_compressed_blit(image_compressed_blit blit);
// Lets go of the system font an image is bound to (set by the fonts).
using image_font_unbinder = void (*)(image_object* image);
void image_set_font_unbinder(image_font_unbinder unbind);

// Loads an image file (the codecs register it): an image or frame list cell, or 0.
using image_file_loader = value_cell (*)(script_context* ctx, bool report, const char* name);
void image_set_file_loader(image_file_loader loader);

uint32_t image_construct(script_context* ctx, int32_t width, int32_t height, int32_t bits, int32_t palette_count,
                         const uint32_t* palette, plat::Surface* bitmap, plat::Surface* dc, image_object* templ,
                         uint32_t compression, uint32_t inline_size, value_cell file);
uint32_t image_create(script_context* ctx, int32_t width, int32_t height, int32_t bits, int32_t palette_count,
                      const uint32_t* palette, plat::Surface* bitmap, plat::Surface* dc, image_object* templ);
uint32_t image_create_like_current(script_context* ctx, int32_t width, int32_t height, int32_t bits,
                                   int32_t palette_count, const uint32_t* palette);

bool image_is_handle(uint32_t handle);
// The record of a live image handle word, or null.
image_object* image_of(uint32_t handle);
image_object* image_of_cell(value_cell c);
// The screen image's size and depth from the window variables, with the window's
// fallbacks: a side outside 32..32767 gives 640 x 480's, a depth no image has gives 32
// (-32, an alpha image, is kept).
void image_screen_geometry(script_context* ctx, int32_t* width, int32_t* height, int32_t* bits);
// The current draw image, making the screen image first when the context has none.
image_object* image_get_current(script_context* ctx);
// The current draw image when there is one, without making the screen image.
image_object* image_current_if_any(script_context* ctx);
// The screen image's record, or null.
image_object* image_screen(script_context* ctx);
// Whether drawing goes to the screen image.
bool image_current_is_screen(script_context* ctx);
// Releases the current and the screen image of a context.
void image_release_display(script_context* ctx);

// After a change of `palette`: the surface converts with the new colours.
void image_palette_changed(image_object* im);

// The pixels of an image that keeps file data (at its recorded size, 32 bits), or
// null; the caller destroys them.
plat::Surface* image_inline_pixels(const image_object* im);

plat::RasterOp image_choose_rop(const image_object* source, const image_object* target);
int32_t image_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                   image_object* source, int32_t sx, int32_t sy, plat::RasterOp rop);
int32_t image_blend_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                         image_object* source, int32_t sx, int32_t sy);
int32_t image_calc_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                        image_object* source, int32_t sx, int32_t sy);
uint32_t image_grab_area(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t bits, bool clip);
// The area a grab takes from the image: the corners sorted, cut to its clip rectangle
// (when clip) and to the image; false when nothing is left.
bool image_grab_bounds(const image_object* cur, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2, bool clip);
void image_put_onto(script_context* ctx, image_object* source, image_object* target, int32_t x, int32_t y,
                    const rect16* clip);
uint32_t image_put(script_context* ctx, uint32_t handle, int32_t x, int32_t y, bool clip);

// mask_bits: rows top-down, mask_stride bytes each, most significant bit first; null
// for an empty mask.
void image_create_mask(image_object* im, const uint8_t* mask_bits);
bool image_make_tran_mask(image_object* source, const text_state* target_state);
void image_free_mask(image_object* im);

// The cell of the image or frame list an argument names (see the resolution rules),
// or null. arg may be null; name nil uses the argument itself; index < 0: none.
value_cell* image_resolve_arg(script_context* ctx, value_cell* arg, value_cell name, int32_t index);
// Resolves the argument on top of the stack as an image and pops it: the image's
// handle with a reference held for the caller (cell_release(cell_ref(handle)) gives
// it back), or NIL_HANDLE when the argument names no image.
uint32_t image_arg_take(script_context* ctx);

void image_release(image_object** p);
void image_destroy_temp(image_object** p);

// Makes source the calc source of image; false, linking nothing, when the source's
// list of users finds no memory for it.
bool image_set_calc_source(value_cell image, value_cell source);
void image_unlink_calc_source(value_cell image);
void image_unlink_calc_users(image_object* im);
// Unlinks every live image from its calc source. A source's list of users holds no
// references, so the list must be empty before the table's sweep may free it.
void image_unlink_all_calc_sources();
// The IMAGE kind's destructor.
void image_destroy(uint32_t handle);
