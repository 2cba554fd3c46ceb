/*
 * Creates the context a script runs in, fills it with defaults and later takes it apart.
 * script_context_new allocates the context and its value stack as two separate objects, clears the
 * system variables, then layers the engine's constants, the hooks, the instance values and finally
 * the figures read from the system over them. The context holds a reference to itself in
 * own_handle; script_context_release gives that up, and script_context_teardown is the destructor
 * registered for its kind. instance_register must therefore have run for a context to be torn down
 * properly.
 */
#include "engine/instance.h"

#include <cstring>

#include "engine/clock.h"
#include "engine/code_decoder.h"
#include "engine/heap.h"
#include "engine/object_kinds.h"
#include "engine/script_loader.h"
#include "engine/process_state.h"
#include "platform/display_info.h"
#include "engine/sysvars.h"
#include "engine/variables.h"

namespace {

// The engine's own defaults, files and archives among them.
void engine_defaults(script_context* ctx) {
    static const sysvar_int_default ints[] = {
        {SV_errorload, 1}, {SV_errormessage, 1}, {SV_filegzip, 1}, {SV_filelongname, 1},
        {SV_fileshare, 64}, {SV_floatdegrees, 0}, {SV_floatdigits, -1}, {SV_floateuropean, 0},
        {SV_floatround, 0}, {SV_qzmergereverse, 1}, {SV_palorfocus, 1}, {SV_palormultiple, 1},
        {SV_palorwin32, 1}, {SV_loop, 0}, {SV_memavailable, 2146942976}, {SV_memnear, 557056},
        {SV_null, 0}, {SV_stack, 1}, {SV_sysdpms, -1}, {SV_sysesc, 27}, {SV_sysmessagedelay, 0},
        {SV_sysmessageskip, 20}, {SV_sysrunback, 1}, {SV_false, 0}, {SV_true, 1},
        // Cells without a keyword.
        {SV_x_memused, 3084585},
    };
    sysvar_default_ints(ctx, ints);

    sysvar_default_static(ctx, SV_cr, "\r");
    sysvar_default_static(ctx, SV_crcr, "\r\r");
    sysvar_default_static(ctx, SV_crlf, "\r\n");
    sysvar_default_static(ctx, SV_lf, "\n");
    sysvar_default_static(ctx, SV_quote, "\"");
    sysvar_default_static(ctx, SV_filestringstart, "\"");
    sysvar_default_static(ctx, SV_filestringend, "\"");
    sysvar_default_static(ctx, SV_filedialogpath, "");
    sysvar_default_static(ctx, SV_filepath, "");
    sysvar_default_static(ctx, SV_qzname, "");

    sysvar_default_string(ctx, SV_palorplatform, "WIN32");
    sysvar_default_string(ctx, SV_scripterror, "error");
    sysvar_default_string(ctx, SV_scriptshutdown, "shutdown");
    for (int id : {SV_errorscript, SV_errortype, SV_qznameprev, SV_paloruser}) sysvar_default_string(ctx, id, "");

    // Plain assignment is enough here: script_context_new has just set every cell to NIL_CELL, so
    // no earlier value is lost.
    ctx->sysvars[SV_loge] = cell_from_double(nullptr, 2.718281828459);
    ctx->sysvars[SV_pi] = cell_from_double(nullptr, 3.14159265358979);
}

// Goes through cell_store because system_defaults_init can also be called from outside, on cells
// that already hold values.
void set_int(script_context* ctx, int id, int32_t v) { cell_store(&ctx->sysvars[id], cell_from_int32(v)); }

}  // namespace

void system_defaults_init(script_context* ctx) {
    cell_store(&ctx->sysvars[SV_x_window_title], cell_ref(string_intern_literal("Lumora")));
    cell_store(&ctx->sysvars[SV_winclassname], cell_ref(string_intern_literal("LUMORA")));
    set_int(ctx, SV_x_window_style, 0x02CF0000);
    set_int(ctx, SV_win32fileaccess, 1);
    set_int(ctx, SV_mouse, plat::mouse_present() ? 0 : 1);
    plat::DesktopMetrics m = plat::desktop_metrics();
    int32_t w = m.width, h = m.height;
    // In small mode 640 by 480 replaces the measured desktop in the "real" cells as well.
    if (process_state.small) {
        w = 640;
        h = 480;
    }
    set_int(ctx, SV_desktopsizex, w);
    set_int(ctx, SV_desktopsizexreal, w);
    set_int(ctx, SV_desktopsizey, h);
    set_int(ctx, SV_desktopsizeyreal, h);
    // Planes of 0 count as one; the real figure is kept before the limit below.
    int32_t bits = m.bits_per_pixel * (m.planes ? m.planes : 1);
    set_int(ctx, SV_desktopbits, bits);
    set_int(ctx, SV_desktopbitsreal, bits);
    plat::OsVersion v = plat::os_version();
    // Version 4.10 becomes 410 and 5.1 becomes 501, so versions compare as plain integers.
    int32_t version = static_cast<int32_t>(v.major * 100 + v.minor);
    set_int(ctx, SV_winversion, version);
    if (version >= 395) set_int(ctx, SV_win95, version);
    // Platform 2 is the Windows NT family.
    if (v.platform == 2) {
        set_int(ctx, SV_winnt, version);
        // A 32-bit desktop on NT thus reads 24 in SV_desktopbits and 32 in SV_desktopbitsreal.
        if (bits > 24) set_int(ctx, SV_desktopbits, 24);
    }
    set_int(ctx, SV_winbuild, static_cast<int32_t>(v.build & 0xFFFF));
    if (v.platform == 2) {
        // Takes back the value set above for 395 and up: 5.1 stored 501, and NT resets it to 0.
        // This has to precede the SV_win98 test, which reads SV_win95 back to rule NT out.
        set_int(ctx, SV_win95, 0);
        set_int(ctx, SV_win31, 0);
        if (v.major >= 5) set_int(ctx, SV_win2000, version);
    }
    if (sysvar_int_value(ctx, SV_win95, 0) != 0 && v.build >= 1602) set_int(ctx, SV_win98, version);

    // The command-line words, program path first, in the main level's scope.
    for (int i = 0; i < process_arguments.count; i++) {
        const char* word = process_arguments.words[i];
        uint32_t s = string_intern(word, static_cast<int32_t>(std::strlen(word)), OBJ_STRING);
        value_cell* scope = scope_cell_make(ctx, ctx->scope_level);
        if (scope) array_set(scope, cell_from_int32(i), cell_ref(s));
        // Gives up this loop's own reference, also when there was no scope to store the word in.
        cell_release(cell_ref(s));
    }
}

script_context* script_context_new(int32_t ctor_arg, intptr_t instance, intptr_t prev_instance, int32_t show) {
    uint32_t own = obj_new(nullptr, sizeof(script_context), OBJ_INSTANCE);
    auto* ctx = obj_record_handle<script_context>(own, OBJ_INSTANCE);
    if (!ctx) return nullptr;
    ctx->own_handle = own;
    ctx->program = NIL_HANDLE;
    ctx->source_file = NIL_CELL;
    ctx->stop_code = 0;
    ctx->instance = instance;
    ctx->ctor_arg = ctor_arg;

    ctx->stack_cells = STACK_CELLS;
    ctx->stack_handle = obj_new(nullptr, STACK_CELLS * static_cast<int32_t>(sizeof(value_cell)), OBJ_STACK);
    // Looked up again by handle, so that nothing relies on the record staying put across the
    // second obj_new.
    ctx = obj_record_handle<script_context>(own, OBJ_INSTANCE);
    object_slot* stack = obj_live_slot(ctx->stack_handle & CELL_INDEX_MASK);
    if (!stack) {
        obj_destroy(own);
        return nullptr;
    }
    ctx->stack_limit = reinterpret_cast<value_cell*>(stack->data);
    // The stack grows downward: base is one past the highest cell, limit the lowest. With top
    // equal to base it is empty; one push puts top at base - 1, a depth of 1.
    ctx->stack_base = ctx->stack_limit + STACK_CELLS;
    ctx->stack_top = ctx->stack_base;
    // Counted in cells from the base like the stack depth, so 0 means no frame is open.
    ctx->marker_depth = 0;

    ctx->frames = NIL_CELL;
    // Level 0 is the global scope and 1 the main level. It must be set before
    // system_defaults_init, which stores the command-line words at the current level.
    ctx->scope_level = 1;

    for (auto& c : ctx->sysvars) c = NIL_CELL;
    engine_defaults(ctx);
    context_hooks_make(ctx);
    // The timer and the instance values come after every text default.
    ctx->sysvars[SV_timer] = cell_ref(timer_new());
    ctx->sysvars[SV_wininstance] = cell_from_int64(instance);
    ctx->sysvars[SV_wininstanceprev] = cell_from_int64(prev_instance);
    ctx->sysvars[SV_winshowstyle] = cell_from_int32(show);
    system_defaults_init(ctx);
    return ctx;
}

void script_context_release(script_context** pctx) {
    if (!pctx || !*pctx) return;
    script_context* ctx = *pctx;
    *pctx = nullptr;
    // Cleared before the release, which may destroy the context and leave g_context dangling.
    if (g_context == ctx) g_context = nullptr;
    cell_release(cell_ref(ctx->own_handle));
}

void script_context_teardown(uint32_t handle) {
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s) return;
    auto* ctx = reinterpret_cast<script_context*>(s->data);

    // Runs first, while the stack, scopes and system variables it may need still exist.
    script_reset(ctx, true);
    // A context that never loaded a program still empties its stack.
    while (ctx->stack_top < ctx->stack_base) cell_release(*ctx->stack_top++);
    ctx->marker_depth = 0;
    context_hooks_release(ctx);
    // Leave the remaining levels first, so that open save sets restore into scopes
    // that still exist instead of making new ones.
    while (ctx->scope_level >= 1) scope_leave(ctx);
    call_records_release(ctx);
    cell_store(&ctx->frames, NIL_CELL);
    cell_store(&ctx->source_file, NIL_CELL);

    for (auto& c : ctx->sysvars) cell_store(&c, NIL_CELL);

    // The context forgets the stack before the block is released, so no field points into freed
    // memory.
    uint32_t stack = ctx->stack_handle;
    ctx->stack_handle = NIL_HANDLE;
    ctx->stack_top = ctx->stack_base = ctx->stack_limit = nullptr;
    cell_release(cell_ref(stack));

    // Cut every owner link still registered, so no object names a dead context.
    if (ctx->registry) {
        // Entry 0 is skipped because an owner_link whose entry is 0 is unregistered. The count
        // lets the loop end as soon as the last link is cut.
        for (int32_t i = 1; i < ctx->registry_capacity && ctx->registry_count > 0; i++) {
            owner_link* link = ctx->registry[i].link;
            if (!link) continue;
            link->owner = nullptr;
            link->entry = 0;
            ctx->registry[i].link = nullptr;
            ctx->registry_count--;
        }
        heap_free_and_clear(&ctx->registry);
    }
    ctx->registry_count = ctx->registry_capacity = 0;
    vm_ops_release(ctx);
    // Repeated here for a context destroyed without going through script_context_release.
    if (g_context == ctx) g_context = nullptr;
}

void instance_register() {
    obj_kind_register(OBJ_INSTANCE, "INSTANCE", script_context_teardown);
    // STACK has no destructor, so freeing the block releases none of its cells; teardown has to
    // empty the stack beforehand.
    obj_kind_register(OBJ_STACK, "STACK", nullptr);
}
