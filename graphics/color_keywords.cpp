/*
 * Implements the colour keywords on the script's argument stack. Each keyword learns its argument
 * count from arg_unframe and finds its first argument at stack_top[0]; what it pops must be taken
 * off the count, so that the leftovers can be dropped and the stack stays balanced. Colours travel
 * as 0x00RRGGBB numbers, and the conversions and the name dictionary live in color_names. The
 * drawing colours belong to the current image, while the names are shared by the whole run.
 */
#include "graphics/color_keywords.h"

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "graphics/color_names.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"

namespace {

// Stores through a variable's name; when no variable can be found or made, the value is dropped.
void store_int(script_context* ctx, value_cell name, int64_t v) {
    if (value_cell* var = variable_find_or_create(ctx, name)) cell_store(var, cell_from_int64(v));
}

// The pixel as 0x00RRGGBB; 0xFFFFFF outside the image.
uint32_t read_pixel(const image_object* im, int32_t x, int32_t y) {
    if (!im || !im->dc || x < 0 || y < 0 || x >= image_header_width(im) || y >= image_header_height(im))
        return 0xFFFFFF;
    // At 24 and 32 bits the pixel is read straight from the row, where blue comes first. Other
    // depths go through surface_get_pixel.
    if (im->pixels && im->bitmap && im->dc->bits >= 24) {
        const uint8_t* p = plat::surface_row(im->dc, y) + static_cast<ptrdiff_t>(x) * (im->dc->bits / 8);
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    return plat::surface_get_pixel(im->dc, x, y) & 0xFFFFFF;
}

enum class hsb_part { hue, saturation, brightness };

void colour_part(script_context* ctx, hsb_part part) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    uint32_t c = color_pop_arg(ctx, &n);
    // Surplus arguments must go before the result is pushed, or they would be dropped from above
    // it.
    arg_drop(ctx, n);
    double h, s, b;
    color_rgb_to_hsb(c, &h, &s, &b);
    vm_push(ctx, cell_from_double(ctx, part == hsb_part::hue ? h : part == hsb_part::saturation ? s : b));
}

}  // namespace

void kw_color(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    if (n == 0) {
        vm_push_int(ctx, im ? int64_t{im->text.colour} : 0);
        return;
    }
    // The argument is popped even without a current image, so the stack stays balanced.
    uint32_t c = color_pop_arg(ctx, &n);
    if (im) im->text.colour = c;
    if (n > 0) {
        uint32_t back = color_pop_arg(ctx, &n);
        if (im) im->text.back_colour = back;
    }
    arg_drop(ctx, n);
}

// The argument count chooses the form: two (x, y) push the colour, three (x, y, variable) store it
// whole, and five (x, y and three variables) store red, green and blue apart. A single variable,
// with no position, receives 0.
void kw_colorget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    if (n == 0) {
        vm_push_int(ctx, 0);
        return;
    }
    uint32_t c = 0;
    if (n >= 2) {
        // Both coordinates are read before the drop, which takes their cells off the stack.
        int32_t x = arg_plain_int(ctx, ctx->stack_top[0]), y = arg_plain_int(ctx, ctx->stack_top[1]);
        arg_drop(ctx, 2);
        n -= 2;
        c = read_pixel(im, x, y);
        if (n == 0) {
            vm_push_int(ctx, c);
            return;
        }
    }
    if (n >= 3) {
        store_int(ctx, ctx->stack_top[0], (c >> 16) & 255);
        store_int(ctx, ctx->stack_top[1], (c >> 8) & 255);
        store_int(ctx, ctx->stack_top[2], c & 255);
    } else {
        store_int(ctx, ctx->stack_top[0], c);
    }
    arg_drop(ctx, n);
}

void kw_colorhsb(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Missing arguments mean hue 0 and full saturation and brightness, so a lone 120 gives
    // 0x00FF00.
    double v[3] = {0, 100, 100};
    for (int32_t i = 0; i < 3 && i < n; i++) v[i] = cell_to_double(ctx, ctx->stack_top[i]);
    arg_drop(ctx, n);
    vm_push_int(ctx, color_hsb_to_rgb(v[0], v[1], v[2]));
}

void kw_colorhue(script_context* ctx) { colour_part(ctx, hsb_part::hue); }
void kw_colorsaturation(script_context* ctx) { colour_part(ctx, hsb_part::saturation); }
void kw_colorbrightness(script_context* ctx) { colour_part(ctx, hsb_part::brightness); }

// Works through a list of names. A name followed by an integer, or by three numbers, is set; one
// followed by anything else, or by nothing, is removed.
void kw_colorname(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    while (n > 0) {
        value_cell name = ctx->stack_top[0];
        // Keeps the name alive after the pop gives up the stack's reference; it is released at the
        // end of the round.
        cell_addref(name);
        vm_pop(ctx);
        n--;
        if (n == 0 || !cell_is_integer(ctx->stack_top[0])) {
            color_name_remove(ctx, name);
        } else {
            // Arguments 255 128 0 become the single value 0xFF8000 and lower n by 2; a lone number
            // stays as it is.
            color_pack_rgb_args(ctx, &n);
            // The unsigned cast keeps the stored value from being negative: -1 is entered as
            // 4294967295.
            color_name_set(name, cell_from_int64(static_cast<uint32_t>(arg_plain_int(ctx, ctx->stack_top[0]))));
            vm_pop(ctx);
            n--;
        }
        cell_release(name);
    }
}
