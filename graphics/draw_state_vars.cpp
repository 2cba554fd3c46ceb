/*
 * Reads or writes one drawing setting of the current image per keyword, each reached through a
 * member pointer. The shared helpers unframe the arguments, push the field when there are none,
 * and otherwise store the top argument and drop them all. Without a current image a read gives 0
 * and a write is discarded, yet the stack is left just as balanced.
 */
#include "graphics/draw_state_vars.h"

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"

namespace {

// Keeps the low 32 bits instead of clamping, so 4294967295 becomes -1.
int32_t arg_int32(script_context* ctx, value_cell c) {
    int64_t v = cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// With no arguments one value is left on the stack; with arguments nothing is left, and extra ones
// are dropped unread.
void state_int(script_context* ctx, int32_t text_state::*field) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, im ? im->text.*field : 0);
        return;
    }
    int32_t v = arg_int32(ctx, ctx->stack_top[0]);
    if (im) im->text.*field = v;
    arg_drop(ctx, n);
}

void state_colour(script_context* ctx, uint32_t text_state::*field) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        // Widening before the push keeps a colour with its high bit set positive: 0xFF000000 reads
        // as 4278190080.
        vm_push_int(ctx, im ? int64_t{im->text.*field} : 0);
        return;
    }
    uint32_t v = static_cast<uint32_t>(arg_int32(ctx, ctx->stack_top[0]));
    if (im) im->text.*field = v;
    arg_drop(ctx, n);
}

// One of the three draw modes; setting it clears the other two.
void state_mode(script_context* ctx, uint8_t text_state::*field) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, im && im->text.*field ? 1 : 0);
        return;
    }
    int32_t v = arg_int32(ctx, ctx->stack_top[0]);
    if (im) {
        // Only a non-zero value clears the others. Writing 0 turns off this mode alone, so all
        // three may be 0 at once.
        if (v != 0) im->text.mode_and = im->text.mode_or = im->text.mode_xor = 0;
        // Stored as 0 or 1, so a mode set to 5 reads back as 1.
        im->text.*field = v != 0 ? 1 : 0;
    }
    arg_drop(ctx, n);
}

// A side of the clip rectangle, kept to 16 bits.
void state_clip(script_context* ctx, int16_t rect16::*side, bool x_axis) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, im ? im->text.clip_rect.*side : 0);
        return;
    }
    value_cell c = ctx->stack_top[0];
    // The axis picks the coordinate conversion, so it must agree with the side passed in: x for
    // left and right, y for top and bottom.
    int32_t v = x_axis ? coord_cell_to_x(ctx, c) : coord_cell_to_y(ctx, c);
    if (im) im->text.clip_rect.*side = static_cast<int16_t>(static_cast<uint16_t>(v));
    arg_drop(ctx, n);
}

}  // namespace

void kw_var_drawand(script_context* ctx) { state_mode(ctx, &text_state::mode_and); }
void kw_var_drawor(script_context* ctx) { state_mode(ctx, &text_state::mode_or); }
void kw_var_drawxor(script_context* ctx) { state_mode(ctx, &text_state::mode_xor); }
void kw_var_drawdensityx(script_context* ctx) { state_int(ctx, &text_state::resolution_x); }
void kw_var_drawdensityy(script_context* ctx) { state_int(ctx, &text_state::resolution_y); }
void kw_var_drawfilter(script_context* ctx) { state_int(ctx, &text_state::filter); }
void kw_var_drawminx(script_context* ctx) { state_clip(ctx, &rect16::left, true); }
void kw_var_drawminy(script_context* ctx) { state_clip(ctx, &rect16::top, false); }
void kw_var_drawmaxx(script_context* ctx) { state_clip(ctx, &rect16::right, true); }
void kw_var_drawmaxy(script_context* ctx) { state_clip(ctx, &rect16::bottom, false); }
void kw_var_drawoffx(script_context* ctx) { state_int(ctx, &text_state::offset_x); }
void kw_var_drawoffy(script_context* ctx) { state_int(ctx, &text_state::offset_y); }
void kw_var_drawtint(script_context* ctx) { state_int(ctx, &text_state::tint); }
void kw_var_colorback(script_context* ctx) { state_colour(ctx, &text_state::back_colour); }
void kw_var_colortran(script_context* ctx) { state_colour(ctx, &text_state::transparent_colour); }

// Read-only: arguments are dropped to balance the stack and full_colour stays as it is.
void kw_var_colormax(script_context* ctx) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, im ? int64_t{im->full_colour} : 0);
        return;
    }
    arg_drop(ctx, n);
}
