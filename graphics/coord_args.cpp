/*
 * Turns script arguments into coordinates, colours and on/off flags for the drawing keywords. The
 * coordinate functions are thin wrappers over placed and placed_int, which differ by axis and read
 * the current image for its clip rectangle, size and resolution. Colour arguments pass through
 * color_pop_arg, which tries a name first, then three channels, then a single number. Functions
 * that take a count pop the arguments they use and lower the count to match, so callers must go on
 * with the changed count.
 */
#include "graphics/coord_args.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/measure.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "graphics/color_names.h"
#include "graphics/image_object.h"

bool arg_is_word(value_cell c, const char* word) {
    if (!obj_live_of_kind(c, OBJ_STRING)) return false;
    int32_t len = 0;
    const uint8_t* p = obj_bytes(c, &len);
    // Equal lengths are required before the loop, which therefore cannot run past the end of word.
    if (!p || static_cast<size_t>(len) != std::strlen(word)) return false;
    for (int32_t i = 0; i < len; i++) {
        uint8_t ch = p[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch + 32);
        if (ch != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

namespace {

// Tries a measure, then a placement word of this axis, then a plain number. A word of the other
// axis, such as "top" for x, is not placed and goes to the number conversion.
double placed(script_context* ctx, value_cell c, int32_t size, int32_t* kind, bool x_axis) {
    if (kind) *kind = 0;
    if (const auto* m = obj_record<measure_object>(c, OBJ_MEASURE)) {
        image_object* im = image_get_current(ctx);
        // Without a current image a measure is taken at 96 pixels per inch with an extent of 0.
        double ppi = im ? (x_axis ? im->text.resolution_x : im->text.resolution_y) : 96;
        double extent = im ? (x_axis ? image_header_width(im) : image_header_height(im)) : 0;
        return measure_pixels(m, ppi, extent);
    }
    if (obj_live_of_kind(c, OBJ_STRING)) {
        int32_t k = 0;
        if (coord_is_word_center(c)) k = 1;
        else if (arg_is_word(c, x_axis ? "left" : "top")) k = 2;
        else if (arg_is_word(c, x_axis ? "right" : "bottom")) k = 3;
        if (k) {
            // Set before the image test, so the caller learns which word was given even when there
            // is no image and the position is 0.
            if (kind) *kind = k;
            image_object* im = image_get_current(ctx);
            if (!im) return 0;
            // Both edges are inclusive. With edges 0 and 99 and a size of 20, centre gives (99 - 0
            // - 20 + 1) / 2 = 40 and right or bottom gives 99 - 20 + 1 = 80.
            const rect16& r = im->text.clip_rect;
            int32_t lo = x_axis ? r.left : r.top, hi = x_axis ? r.right : r.bottom;
            // 32-bit arithmetic as the placement rule has it, without overflow.
            if (k == 1) return static_cast<int32_t>(lo + (int64_t{hi} - lo - size + 1) / 2);
            return k == 2 ? lo : static_cast<int32_t>(int64_t{hi} - size + 1);
        }
    }
    return cell_to_double(ctx, c);
}

int32_t trunc_to_int32(double v) {
    v = std::trunc(v);
    // The negated range test also catches NaN, which becomes 0. Other values are held at the
    // limits: 3e9 gives 2147483647.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return std::isnan(v) ? 0 : (v > 0 ? INT32_MAX : INT32_MIN);
    return static_cast<int32_t>(v);
}

int32_t placed_int(script_context* ctx, value_cell c, int32_t size, int32_t* kind, bool x_axis) {
    if (kind) *kind = 0;
    // Integers skip the double path and keep their low 32 bits, so 4294967297 gives 1, where a
    // float that large is held at the limit.
    if (cell_is_integer(c)) return arg_plain_int(ctx, c);
    return trunc_to_int32(placed(ctx, c, size, kind, x_axis));
}

int32_t pop_coord(script_context* ctx, int32_t* count, bool x_axis) {
    if (*count <= 0) return 0;
    // The cell is read before the pop, which takes it off the stack.
    int32_t v = placed_int(ctx, ctx->stack_top[0], 0, nullptr, x_axis);
    --*count;
    vm_pop(ctx);
    return v;
}

}  // namespace

double coord_cell_to_x_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed(ctx, c, size, word_kind, true);
}
double coord_cell_to_y_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed(ctx, c, size, word_kind, false);
}
int32_t coord_cell_to_x_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed_int(ctx, c, size, word_kind, true);
}
int32_t coord_cell_to_y_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed_int(ctx, c, size, word_kind, false);
}
// With a size of 0 the far words land one past the inclusive edge: "right" in a clip rectangle
// ending at 99 gives 100.
double coord_cell_to_x_double(script_context* ctx, value_cell c) { return placed(ctx, c, 0, nullptr, true); }
double coord_cell_to_y_double(script_context* ctx, value_cell c) { return placed(ctx, c, 0, nullptr, false); }
int32_t coord_cell_to_x(script_context* ctx, value_cell c) { return placed_int(ctx, c, 0, nullptr, true); }
int32_t coord_cell_to_y(script_context* ctx, value_cell c) { return placed_int(ctx, c, 0, nullptr, false); }

int32_t coord_pop_x(script_context* ctx, int32_t* count) { return pop_coord(ctx, count, true); }
int32_t coord_pop_y(script_context* ctx, int32_t* count) { return pop_coord(ctx, count, false); }

bool coord_is_numeric(value_cell c) {
    if (cell_is_int(c) || cell_is_double(c)) return true;
    if (obj_live_of_kind(c, OBJ_MEASURE)) return true;
    return obj_live_of_kind(c, OBJ_STRING) && (cell_is_integer(c) || cell_is_float(c));
}

bool coord_is_x_arg(script_context*, value_cell c) {
    return coord_is_word_center(c) || coord_is_word_left(c) || coord_is_word_right(c) || coord_is_numeric(c);
}
bool coord_is_y_arg(script_context*, value_cell c) {
    return coord_is_word_center(c) || coord_is_word_top(c) || coord_is_word_bottom(c) || coord_is_numeric(c);
}

bool coord_is_word_center(value_cell c) { return arg_is_word(c, "center") || arg_is_word(c, "centre"); }
bool coord_is_word_left(value_cell c) { return arg_is_word(c, "left"); }
bool coord_is_word_right(value_cell c) { return arg_is_word(c, "right"); }
bool coord_is_word_top(value_cell c) { return arg_is_word(c, "top"); }
bool coord_is_word_bottom(value_cell c) { return arg_is_word(c, "bottom"); }

int32_t arg_plain_int(script_context* ctx, value_cell c) {
    int64_t v = cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c);
    // Going through unsigned keeps just the low 32 bits: 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool color_lookup_name(value_cell* cell) {
    uint32_t v = 0;
    // Anything but a reference is turned away before the lookup, and the cell stays as it was when
    // no name matches.
    if (!cell_is_ref(*cell) || !color_name_find(*cell, &v)) return false;
    cell_store(cell, cell_from_int64(v));
    return true;
}

// Does nothing unless three arguments are there and all are numeric, so callers can run it on any
// colour argument.
void color_pack_rgb_args(script_context* ctx, int32_t* count) {
    if (*count < 3) return;
    value_cell* top = ctx->stack_top;
    for (int i = 0; i < 3; i++)
        if (!coord_is_numeric(top[i])) return;
    int64_t ch[3];
    // Each channel is held to 0..255: 300, -5 and 128 become 255, 0 and 128, packed as 0xFF0080.
    for (int i = 0; i < 3; i++) ch[i] = std::clamp<int64_t>(cell_to_int(ctx, top[i]), 0, 255);
    uint32_t rgb = static_cast<uint32_t>(ch[0] << 16 | ch[1] << 8 | ch[2]);
    // All three channels have been read by now. Two slots are popped and the third is overwritten
    // with the packed colour, so the count falls by 2.
    vm_pop(ctx);
    vm_pop(ctx);
    cell_store(&ctx->stack_top[0], cell_from_int64(rgb));
    *count -= 2;
}

uint32_t color_pop_arg(script_context* ctx, int32_t* count) {
    if (*count <= 0) {
        image_object* im = image_current_if_any(ctx);
        return im ? im->text.colour : 0;
    }
    color_lookup_name(&ctx->stack_top[0]);
    // Three numbers make one colour, while one or two leave the top number standing as a colour by
    // itself.
    color_pack_rgb_args(ctx, count);
    uint32_t v = static_cast<uint32_t>(arg_plain_int(ctx, ctx->stack_top[0]));
    --*count;
    vm_pop(ctx);
    return v;
}

void image_set_flag_attribute(script_context* ctx, uint8_t text_state::*flag) {
    int32_t n = arg_unframe(ctx);
    uint8_t state = 1;
    if (n > 0) {
        int32_t v = cell_to_onoff(ctx, ctx->stack_top[0]);
        // Any other result means that the first argument is not a switch; it stays on the stack as
        // an image and the state remains on.
        if (v == 0 || v == 1) {
            state = static_cast<uint8_t>(v);
            vm_pop(ctx);
            n--;
        }
    }
    if (n == 0) {
        if (image_object* im = image_get_current(ctx)) im->text.*flag = state;
        return;
    }
    // The count goes in by address because expanding a wildcard can change how many arguments
    // there are.
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    while (n > 0) {
        // One argument can stand for several images; pos steps through them until no image comes
        // back. An argument that names no image ends the loop at once and is just popped.
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos);
            image_object* im = r ? image_of_cell(*r) : nullptr;
            if (!im) break;
            im->text.*flag = state;
        }
        vm_pop(ctx);
        n--;
    }
}
