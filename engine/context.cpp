#include "engine/context.h"

#include <atomic>
#include <cstring>

#include "engine/clock.h"
#include "engine/code_decoder.h"
#include "engine/heap.h"
#include "engine/startup.h"
#include "engine/variables.h"
#include "present/window_yield.h"

script_context* g_context = nullptr;

namespace {

void set_int(script_context* ctx, int id, int32_t v) { ctx->sysvars[id] = cell_from_int32(v); }

void set_static_string(script_context* ctx, int id, const char* text) {
    ctx->sysvars[id] = cell_ref(string_intern_literal(text));
}

// Interned STRING that the cell holds one reference on.
void set_string(script_context* ctx, int id, const char* text) {
    ctx->sysvars[id] = cell_ref(string_intern(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING));
}

void store_defaults(script_context* ctx, intptr_t instance, intptr_t prev_instance, int32_t show) {
    struct int_default {
        int id;
        int32_t value;
    };
    static const int_default ints[] = {
        {SV_appuseshell32, 1}, {SV_emaildnstimeout, 3000}, {SV_errorload, 1}, {SV_errormessage, 1},
        {SV_filegzip, 1}, {SV_filelongname, 1}, {SV_fileshare, 64}, {SV_floatdegrees, 0},
        {SV_floatdigits, -1}, {SV_floateuropean, 0}, {SV_floatround, 0}, {SV_fontscanwidth, 0},
        {SV_qzmergereverse, 1}, {SV_palorfocus, 1}, {SV_palormultiple, 1}, {SV_palorwin32, 1},
        {SV_imagecompressed, 0}, {SV_imagedither, 0}, {SV_imageedgecolor, 255}, {SV_imageedgeenabled, 0},
        {SV_imagefadebarsize, 10}, {SV_imagefastscale, 0}, {SV_imagefloatlast, 0}, {SV_imagepreload, 1},
        {SV_imagetranenabled, 0}, {SV_iniinternal, 0}, {SV_inputabort, 0}, {SV_inputbegin, 0},
        {SV_inputchange, 0}, {SV_inputfullexit, 0}, {SV_inputinsert, 1}, {SV_inputpassword, 0},
        {SV_inputposition, 1}, {SV_inputrestore, 0}, {SV_inputtimeout, 0}, {SV_inputwrap, 0},
        {SV_keyabortdelay, 1}, {SV_keyclear, 1}, {SV_keydownalt, 0}, {SV_keydownctrl, 0},
        {SV_keydownshift, 0}, {SV_keyhotdelay, 10}, {SV_keypressed, 0}, {SV_keyupalt, 0},
        {SV_keyupctrl, 0}, {SV_keyupshift, 0}, {SV_layerhotspot, 0}, {SV_layerseparate, 0},
        {SV_layerskipframes, 1}, {SV_loop, 0}, {SV_memavailable, 2146942976}, {SV_memnear, 557056},
        {SV_mouse, -1}, {SV_mousealways, 0}, {SV_mousedown, 0}, {SV_mousedown1, 0},
        {SV_mousedown2, 0}, {SV_mousedown3, 0}, {SV_mousekey, 0}, {SV_mousemoved, 0},
        {SV_mousepressed, 0}, {SV_mouseup, 1}, {SV_mouseup1, 1}, {SV_mouseup2, 1},
        {SV_mouseup3, 1}, {SV_netconnected, 6}, {SV_netproxytype, 1}, {SV_nettimeout, 3000},
        {SV_null, 0}, {SV_paletteaccurate, 0}, {SV_paletteend, 244}, {SV_paletteendexclude, 244},
        {SV_paletteremap, 1}, {SV_palettestart, 10}, {SV_palettestartexclude, 10}, {SV_printmetric, 0},
        {SV_soundblocksize, 32000}, {SV_soundcachehead, 500}, {SV_soundcachesize, 12},
        {SV_soundcachetail, 200}, {SV_sounddevice, -1}, {SV_soundelapsed, -1}, {SV_soundmixleadtime, 16},
        {SV_soundvolume, 15}, {SV_soundvolumeleft, 15}, {SV_soundvolumeright, 15}, {SV_stack, 1},
        {SV_sysdpms, -1}, {SV_sysesc, 27}, {SV_sysmessagedelay, 0}, {SV_sysmessageskip, 20},
        {SV_sysrunback, 1}, {SV_false, 0}, {SV_true, 1}, {SV_wheninsub, 0}, {SV_winytoporigin, 1},
        // Cells without a keyword.
        {SV_x_appexec_showstyle, 5}, {SV_x_appshell, 1}, {SV_x_memused, 3084585},
        {SV_x_cursor_custom, 0}, {SV_x_cursor_hotspot, 0},
    };
    for (const auto& d : ints) set_int(ctx, d.id, d.value);

    set_static_string(ctx, SV_cr, "\r");
    set_static_string(ctx, SV_crcr, "\r\r");
    set_static_string(ctx, SV_crlf, "\r\n");
    set_static_string(ctx, SV_lf, "\n");
    set_static_string(ctx, SV_quote, "\"");
    set_static_string(ctx, SV_filestringstart, "\"");
    set_static_string(ctx, SV_filestringend, "\"");
    set_static_string(ctx, SV_filedialogpath, "");
    set_static_string(ctx, SV_filepath, "");
    set_static_string(ctx, SV_qzname, "");

    set_string(ctx, SV_emailmailer, "Lumora");
    set_string(ctx, SV_emailpriority, "Normal");
    set_string(ctx, SV_fontname, "f0");
    set_string(ctx, SV_palorplatform, "WIN32");
    set_string(ctx, SV_scripterror, "error");
    set_string(ctx, SV_scriptshutdown, "shutdown");
    static const int empty_strings[] = {
        SV_emailfrom, SV_emailproxy, SV_emailreply, SV_emailto, SV_errorscript, SV_errortype,
        SV_ftpproxy, SV_qznameprev, SV_httpproxy, SV_inputstring, SV_paloruser,
    };
    for (int id : empty_strings) set_string(ctx, id, "");
    set_string(ctx, SV_x_ftp_user, "anonymous");
    set_string(ctx, SV_x_ftp_password, "");

    ctx->sysvars[SV_loge] = cell_from_double(nullptr, 2.718281828459);
    ctx->sysvars[SV_pi] = cell_from_double(nullptr, 3.14159265358979);

    ctx->sysvars[SV_timer] = cell_ref(timer_new());

    ctx->sysvars[SV_wininstance] = cell_from_int64(instance);
    ctx->sysvars[SV_wininstanceprev] = cell_from_int64(prev_instance);
    ctx->sysvars[SV_winshowstyle] = cell_from_int32(show);
}

}  // namespace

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
    ctx = obj_record_handle<script_context>(own, OBJ_INSTANCE);
    object_slot* stack = obj_live_slot(ctx->stack_handle & CELL_INDEX_MASK);
    if (!stack) {
        obj_destroy(own);
        return nullptr;
    }
    ctx->stack_limit = reinterpret_cast<value_cell*>(stack->data);
    ctx->stack_base = ctx->stack_limit + STACK_CELLS;
    ctx->stack_top = ctx->stack_base;
    ctx->marker_depth = 0;

    ctx->frames = NIL_CELL;
    ctx->scope_level = 1;
    ctx->layer_list = NIL_CELL;
    ctx->when_list = NIL_CELL;
    ctx->draw_image = ctx->screen_image = ctx->composite_image = NIL_HANDLE;
    ctx->active_field = NIL_HANDLE;

    for (auto& c : ctx->sysvars) c = NIL_CELL;
    store_defaults(ctx, instance, prev_instance, show);
    system_defaults_init(ctx);
    return ctx;
}

void script_context_release(script_context** pctx) {
    if (!pctx || !*pctx) return;
    script_context* ctx = *pctx;
    *pctx = nullptr;
    if (g_context == ctx) g_context = nullptr;
    cell_release(cell_ref(ctx->own_handle));
}

void script_context_teardown(uint32_t handle) {
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s) return;
    auto* ctx = reinterpret_cast<script_context*>(s->data);

    script_reset(ctx, true);
    // A context that never loaded a program still empties its stack.
    while (ctx->stack_top < ctx->stack_base) cell_release(*ctx->stack_top++);
    ctx->marker_depth = 0;
    script_release_display(ctx);

    // The layer list: every layer keeps its own object alive while the list goes,
    // then the list array is destroyed directly, whatever its count.
    if (object_slot* list = obj_live_cell(ctx->layer_list)) {
        (void)list;
        uint32_t list_handle = ctx->layer_list.hi;
        ctx->layer_list = NIL_CELL;
        obj_destroy(list_handle);
    }
    cell_store(&ctx->when_list, NIL_CELL);
    // Leave the remaining levels first, so that open save sets restore into scopes
    // that still exist instead of making new ones.
    while (ctx->scope_level >= 1) scope_leave(ctx);
    cell_store(&ctx->frames, NIL_CELL);
    cell_store(&ctx->source_file, NIL_CELL);

    for (auto& c : ctx->sysvars) cell_store(&c, NIL_CELL);

    uint32_t stack = ctx->stack_handle;
    ctx->stack_handle = NIL_HANDLE;
    ctx->stack_top = ctx->stack_base = ctx->stack_limit = nullptr;
    cell_release(cell_ref(stack));

    // Cut every owner link still registered, so no object names a dead context.
    if (ctx->registry) {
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
    if (g_context == ctx) g_context = nullptr;
}

void owner_attach(script_context* ctx, owner_link* link) {
    if (!ctx || !link || link->owner) return;
    int32_t count = ctx->registry_count + 1;
    int32_t entry;
    if (!ctx->registry) {
        ctx->registry = static_cast<owner_entry*>(heap_alloc(sizeof(owner_entry) * OWNER_REGISTRY_STEP));
        if (!ctx->registry) return;
        ctx->registry_capacity = OWNER_REGISTRY_STEP;
        entry = count;
    } else {
        int32_t head = ctx->registry[0].next_free;
        if (head == 0 || ctx->registry[head].link) {
            entry = count;
        } else {
            entry = head;
            ctx->registry[0].next_free = ctx->registry[head].next_free;
        }
    }
    if (entry >= ctx->registry_capacity) {
        int32_t cap = ctx->registry_capacity + OWNER_REGISTRY_STEP;
        auto* grown = static_cast<owner_entry*>(heap_realloc(ctx->registry, sizeof(owner_entry) * cap));
        if (!grown) return;
        ctx->registry = grown;
        ctx->registry_capacity = cap;
    }
    ctx->registry_count = count;
    ctx->registry[entry].link = link;
    ctx->registry[entry].next_free = 0;
    link->entry = entry;
    link->owner = ctx;
}

void owner_detach(owner_link* link) {
    if (!link || !link->owner) return;
    script_context* ctx = link->owner;
    link->owner = nullptr;
    int32_t e = link->entry;
    link->entry = 0;
    if (!ctx->registry || e <= 0 || e >= ctx->registry_capacity) return;
    ctx->registry[e].next_free = ctx->registry[0].next_free;
    ctx->registry[0].next_free = e;
    ctx->registry[e].link = nullptr;
    ctx->registry_count--;
}

bool stop_code_set(script_context* ctx, int32_t code) {
    if (!ctx) return false;
    int32_t expected = 0;
    bool set = std::atomic_ref<int32_t>(ctx->stop_code).compare_exchange_strong(expected, code);
    window_request_attention();
    return set;
}
