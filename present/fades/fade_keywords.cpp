/*
 * Each keyword takes its arguments off the script stack and leaves the work to the fade object
 * code. A begin keyword stores a fade in a variable; the check keyword then runs at most one step
 * a call and pushes 0 once the fade has ended. Cell sizes are read from the present state when a
 * fade begins, so changing them leaves running fades alone.
 */
#include "present/fades/fade_keywords.h"

#include <cstring>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "present/fades/fade_object.h"
#include "present/paint.h"
#include "present/present_state.h"

void kw_imagefadebegin(script_context* ctx) { fade_begin(ctx, arg_unframe(ctx), false); }
void kw_imagefadexybegin(script_context* ctx) { fade_begin(ctx, arg_unframe(ctx), true); }

void kw_imagefadecheck(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    uint32_t fade = NIL_HANDLE;
    if (n > 0) {
        value_cell arg = ctx->stack_top[0];
        if (fade_of_cell(arg)) fade = arg.hi;
        else if (value_cell* v = obj_live_of_kind(arg, OBJ_STRING) ? variable_find(ctx, arg) : nullptr; v && fade_of_cell(*v))
            fade = v->hi;
    }
    // The fade stays alive through its step even when the step frees its variable.
    cell_addref(cell_ref(fade));
    // Dropped only after the reference above is taken, since an argument may hold the fade itself.
    arg_drop(ctx, n);
    int32_t running = fade ? fade_step(fade) : 0;
    cell_release(cell_ref(fade));
    vm_push_int(ctx, running);
}

void kw_imagefadefree(script_context* ctx) {
    variable_free_args(ctx, OBJ_FADE);
    paint_refresh(ctx);
}

void kw_imagefadesize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    present_state* p = ctx->present;
    if (!p) {
        arg_drop(ctx, n);
        return;
    }
    if (n == 0) {
        // fade_begin reads a stored 0 as the default cell of 2 pixels.
        std::memset(p->transition_cell_w, 0, sizeof p->transition_cell_w);
        std::memset(p->transition_cell_h, 0, sizeof p->transition_cell_h);
        return;
    }
    // Keeps the low 8 bits, so 300 becomes 44; fade_begin reads the byte as signed, so 128 to 255
    // also give 2.
    uint8_t width = static_cast<uint8_t>(cell_to_int(ctx, ctx->stack_top[0]));
    uint8_t height = width;
    vm_pop(ctx);
    n--;
    // An integer here is taken as the height, never as a transition number: 8, 4 sets 8x4 cells
    // for every transition.
    if (n > 0 && cell_is_integer(ctx->stack_top[0])) {
        uint8_t second = static_cast<uint8_t>(cell_to_int(ctx, ctx->stack_top[0]));
        if (second != 0) height = second;
        vm_pop(ctx);
        n--;
    }
    if (n == 0) {
        std::memset(p->transition_cell_w, width, sizeof p->transition_cell_w);
        std::memset(p->transition_cell_h, height, sizeof p->transition_cell_h);
        return;
    }
    // The transition through a fade record of its own, which keeps nothing.
    fade_object probe{};
    fade_set_transition(ctx, &ctx->stack_top[0], &probe);
    if (probe.mask_image) cell_release(cell_ref(probe.mask_image));
    arg_drop(ctx, n);
    // An image argument leaves transition 0, which stores nothing.
    if (probe.transition > 0 && probe.transition < FADE_TRANSITIONS) {
        p->transition_cell_w[probe.transition] = width;
        p->transition_cell_h[probe.transition] = height;
    }
}
