/*
 * Ties the presentation to the interpreter by handing its functions over as hooks.
 * present_register installs them; make_state then builds the present_state record and the variable
 * defaults of a context, and release_state takes the record apart. In between, yield_work drains
 * redraws and between_steps serves the input field and triggers, with wants_attention telling
 * whether either has work. They share the record at ctx->present, which may be null, so each hook
 * that uses it tests it first.
 */
#include "present/present_hooks.h"
#include "present/present_state.h"

#include "engine/heap.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "engine/yield.h"
#include "graphics/image_object.h"
#include "platform/cursors.h"
#include "present/cursors.h"
#include "present/text/rtf_reader.h"
#include "present/fields/field_keywords.h"
#include "present/input_intake.h"
#include "present/input_service.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_motion.h"
#include "present/layers/layer_compose.h"
#include "present/layers/layer_object.h"
#include "present/fades/fade_object.h"
#include "present/fonts/font_object.h"
#include "present/paint.h"
#include "present/window.h"
#include "present/triggers/hotspot_object.h"
#include "present/triggers/trigger_queue.h"
#include "present/triggers/when_object.h"

namespace {

// The record is raw heap memory with no constructor run, so a default member initializer in
// present_state would have no effect; a field that needs a particular start value has to be set
// here.
void make_state(script_context* ctx) {
    auto* p = static_cast<present_state*>(heap_alloc(sizeof(present_state)));
    // Assigned before the set-up calls below, since input_state_init and anim_make_state are given
    // only the context.
    ctx->present = p;
    if (p) {
        p->composite_image = NIL_HANDLE;
        p->layer_list = NIL_CELL;
        // wants_attention and between_steps take any value but NIL_HANDLE for a field to serve.
        p->active_field = NIL_HANDLE;
        p->sysesc.store(27);
        input_state_init(ctx);
        anim_make_state(ctx);
    }
    // The variable defaults are set even when the record could not be allocated.
    static const sysvar_int_default ints[] = {
        {SV_fontscanwidth, 0}, {SV_inputabort, 0}, {SV_inputbegin, 0}, {SV_inputchange, 0},
        {SV_inputfullexit, 0}, {SV_inputinsert, 1}, {SV_inputpassword, 0}, {SV_inputposition, 1},
        {SV_inputrestore, 0}, {SV_inputtimeout, 0}, {SV_inputwrap, 0}, {SV_keyabortdelay, 1},
        {SV_keyclear, 1}, {SV_keydownalt, 0}, {SV_keydownctrl, 0}, {SV_keydownshift, 0},
        {SV_keyhotdelay, 10}, {SV_keypressed, 0}, {SV_keyupalt, 0}, {SV_keyupctrl, 0},
        {SV_keyupshift, 0}, {SV_layerhotspot, 0}, {SV_layerseparate, 0}, {SV_layerskipframes, 1},
        {SV_mouse, -1}, {SV_mousealways, 0}, {SV_mousedown, 0}, {SV_mousedown1, 0},
        {SV_mousedown2, 0}, {SV_mousedown3, 0}, {SV_mousekey, 0}, {SV_mousemoved, 0},
        {SV_mousepressed, 0}, {SV_mouseup, 1}, {SV_mouseup1, 1}, {SV_mouseup2, 1},
        {SV_mouseup3, 1}, {SV_wheninsub, 0}, {SV_winytoporigin, 1},
        // The window's settings.
        {SV_windowsizex, 640}, {SV_windowsizey, 480}, {SV_windowscaledx, 640}, {SV_windowscaledy, 480},
        {SV_windowscaled, 0}, {SV_windowbitdepth, 32}, {SV_winhandle, 0},
        // Cells without a keyword.
        {SV_x_cursor, 0}, {SV_x_cursor_custom, 0}, {SV_x_cursor_hotspot, 0}, {SV_x_cursor_hotspot_custom, 0},
    };
    sysvar_default_ints(ctx, ints);
    sysvar_default_string(ctx, SV_fontname, "f0");
    sysvar_default_string(ctx, SV_inputstring, "");
}

// A reset touches only the trigger side; windows, layers and the active field are left as they are
// here.
void reset_state(script_context* ctx, bool full) {
    (void)full;
    if (ctx->present) when_queue_reset(ctx);
}

// The order matters: the helpers are given only the context, so the record is freed last. The tile
// index has to go before it, because dirty_tiles in the record is the pointer that leads to it.
void release_state(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p) return;
    cursor_destroy_all(ctx);
    // The image cursor stored by kw_mousecustomhot gets its own destroy; 0 means none was set.
    if (int32_t hot = cursor_cell(ctx, SV_x_cursor_hotspot_custom)) plat::cursor_destroy(hot);
    anim_release_state(ctx);
    layer_index_release(ctx);
    script_release_display(ctx);
    paint_release_index(ctx);
    // The layer list: every layer keeps its own object alive while the list goes,
    // then the list array is destroyed directly, whatever its count.
    if (obj_live_cell(p->layer_list)) {
        // The handle is saved and the cell cleared first, so code that runs during the destroy
        // finds no layer list.
        uint32_t list_handle = p->layer_list.hi;
        p->layer_list = NIL_CELL;
        obj_destroy(list_handle);
    }
    when_list_release(ctx);
    heap_free_and_clear(&ctx->present);
}

// Tests the same three sources that yield_work and between_steps act on, so a new kind of work
// there needs its test here too.
bool wants_attention(const script_context* ctx) {
    const present_state* p = ctx->present;
    return p && (p->redraw_ring_count != 0 || p->active_field != NIL_HANDLE || p->trigger_count != 0);
}

// Between two instructions: the active input field, then one due trigger.
bool between_steps(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p) return false;
    if (p->active_field != NIL_HANDLE) input_field_serve(ctx);
    // The count is read after the field was served, so a trigger queued meanwhile can run in the
    // same call. Serving a field alone returns false.
    return p->trigger_count != 0 && vm_dispatch_trigger(ctx);
}

// Drawing hands its dirty areas to painting, and asks it to show them.
void dirty_rect(script_context* ctx, int32_t l, int32_t t, int32_t r, int32_t b, bool clip) {
    paint_dirty_rect(ctx, l, t, r, b, clip);
}
// paint_refresh yields first and shows nothing when that yield returns true.
void refresh(script_context* ctx) { paint_refresh(ctx); }

// Beside the pump: the layers the animation thread handed on. Each one it hands on
// asks for attention, and the count keeps it wanted until the ring is drained, so a
// quiet pump has nothing to do here.
void yield_work(script_context* ctx, bool show) {
    if (ctx->present && ctx->present->redraw_ring_count != 0) anim_drain_redraws(ctx, show);
}

}  // namespace

// The record itself stays, with an empty dirty list out of merge mode, because the waiting
// rectangles belong to the picture being released. The composite handle is cleared before its
// release, so nothing reached from there can find the old image through the record.
void script_release_display(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p) return;
    window_destroy(ctx, window_back(ctx));
    window_destroy(ctx, window_main(ctx));
    p->dirty_count = 0;
    p->dirty_merge = 0;
    uint32_t old = p->composite_image;
    p->composite_image = NIL_HANDLE;
    cell_release(cell_ref(old));
    image_release_display(ctx);
}

void present_register() {
    fonts_register();
    rich_text_register();
    layer_objects_register();
    fades_register();
    fields_register();
    obj_kind_register(OBJ_WHEN, "WHEN", when_destroy);
    obj_kind_register(OBJ_HOTSPOT, "HOTSPOT", hotspot_destroy);
    // The hooks are matched by position: make, reset, release.
    context_hooks_add({make_state, reset_state, release_state});
    image_hooks_set({dirty_rect, refresh, layer_detach_image_users, paint_dirty_screen});
    yield_hooks_add({yield_work, wants_attention, between_steps, true});
}
