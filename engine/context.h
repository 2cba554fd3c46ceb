// The script context: one running script with its data stack, program, scopes,
// run state, owner registry and system-variable cells. Each subsystem keeps its own
// part of a context's state in a record of its own, reached through one field here
// and made, reset and released through the hooks it registers (context_hooks_add).
#pragma once
#include <cstdint>

#include "engine/errors.h"
#include "engine/object_table.h"
#include "engine/shared_field.h"
#include "engine/sysvar_ids.h"
#include "engine/value_cell.h"

struct script_context;

// A link inside an object that belongs to a context, so that the context can
// cut it when it goes first.
struct owner_link {
    script_context* owner;
    int32_t entry;
};

struct owner_entry {
    owner_link* link;
    int32_t next_free;
};

inline constexpr int32_t STACK_CELLS = 65536;
inline constexpr int32_t OWNER_REGISTRY_STEP = 8192;

struct script_context {
    // Program
    value_cell* stack_top;
    uint32_t program;             // PROGRAM handle word, nil when none
    int32_t code_count;
    value_cell source_file;       // file name of the statement being run
    int32_t name_count;
    const uint8_t* name_lengths;  // 16-bit little-endian lengths inside the PROGRAM block
    const uint8_t* name_bytes;
    uint32_t* names;              // heap block: one handle word per name
    code_word* code;
    int32_t pc;
    uint32_t own_handle;
    uint8_t ever_loaded;          // a program was loaded once: script_reset has work to do
    uint32_t call_name;           // the name `_call` is running, for handlers that report it

    // Debugger
    int32_t debug_mode;  // whoever sets it requests attention (window_request_attention)
    int32_t step_credit;
    uint8_t redraw_flag;
    int32_t vars_window;
    uint8_t vars_changed;
    uint8_t program_replaced;
    struct debugger_state* debugger;  // engine/debugger.h (null until its make hook ran)

    // Data stack
    value_cell* stack_limit;   // lowest cell
    value_cell* stack_base;    // just above the highest cell
    uint32_t stack_handle;
    int32_t stack_cells;
    int32_t marker_depth;

    // Scopes
    value_cell frames;
    int32_t scope_level;
    int32_t call_level_mark;
    // The current level's scope ARRAY as last found, valid while the array epoch
    // stays at level_scope_epoch and the level is level_scope_level.
    struct array_object* level_scope;
    uint64_t level_scope_epoch;
    int32_t level_scope_level;
    // The topmost levels' call scopes while they are kept as plain records
    // (engine/variables.h): interpreter memory, not the program heap.
    struct call_record* call_records;
    int32_t call_record_count;
    int32_t call_record_capacity;

    // Run state
    shared_field<int32_t> stop_code;  // set through stop_code_set, from any thread
    int32_t line;
    int32_t ctor_arg;
    intptr_t instance;

    // Interpreter
    uint64_t step_count;          // code words run, for measurements
    struct vm_op* ops;            // decoded form of the code words (engine/code_decoder.h)
    uint32_t code_serial;         // changes whenever the code words change
    uint32_t ops_serial;          // the code_serial the decoded form was made for

    // Owner registry
    owner_entry* registry;
    int32_t registry_count;
    int32_t registry_capacity;

    // The disk file whose latest writes are held back, to go to the disk in one
    // write (engine/files/file_device.h): the FILE's handle word (0 when none), the
    // absolute offset of the first held byte, the count, and the block that holds
    // them (program heap, made on first use).
    uint32_t file_held;
    uint32_t file_held_length;
    uint64_t file_held_at;
    uint8_t* file_held_bytes;

    // The subsystems' records (null until their make hook ran).
    struct graphics_state* graphics;  // graphics/graphics_state.h
    struct present_state* present;    // present/present_state.h
    struct net_state* net;            // system/net/network.h
    struct sound_state* sound;        // system/sound/sound_state.h

    // System variables
    value_cell sysvars[SV_count];
};

// The running context.
extern script_context* g_context;

// What a subsystem does with its part of every context. Any hook may be null.
struct context_hooks {
    // When a context is made, after the engine's own defaults: make the record, set
    // the subsystem's system-variable defaults.
    void (*make)(script_context* ctx);
    // When the program is reset (full: the context goes).
    void (*reset)(script_context* ctx, bool full);
    // When the context goes, after the reset and the stack: release the record.
    void (*release)(script_context* ctx);
    bool operator==(const context_hooks&) const = default;
};
// Adds a subsystem's hooks; each is added once, and they run in the order added.
void context_hooks_add(const context_hooks& hooks);
void context_hooks_make(script_context* ctx);
void context_hooks_reset(script_context* ctx, bool full);
void context_hooks_release(script_context* ctx);

void owner_attach(script_context* ctx, owner_link* link);
void owner_detach(owner_link* link);

// Stack: the top grows down from the base towards the limit.
inline void vm_push(script_context* ctx, value_cell c) {
    if (ctx->stack_top <= ctx->stack_limit) {
        error_raise(ctx, ERR_STACKOVERFLOW);
        cell_release(c);  // the stack could not take over the reference
        return;
    }
    *--ctx->stack_top = c;
}
inline void vm_pop(script_context* ctx) {
    if (ctx->stack_top >= ctx->stack_base) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell c = *ctx->stack_top++;
    cell_release(c);
}
inline void vm_push_int(script_context* ctx, int64_t v) { vm_push(ctx, cell_from_int64(v)); }
inline void vm_push_marker(script_context* ctx) {
    vm_push(ctx, value_cell{static_cast<uint32_t>(ctx->marker_depth), CELL_MARKER_HI});
    ctx->marker_depth = static_cast<int32_t>(ctx->stack_base - ctx->stack_top);
}
inline int32_t vm_depth(const script_context* ctx) {
    return static_cast<int32_t>(ctx->stack_base - ctx->stack_top);
}

// Tells the interpreter that the code words of the context changed.
inline void vm_code_changed(script_context* ctx) { ctx->code_serial++; }

// Replaces a cell's value, releasing the old one; the new value's reference moves in.
inline void cell_store(value_cell* dst, value_cell v) {
    value_cell old = *dst;
    *dst = v;
    cell_release(old);
}

// A packed double for this context: rounded to var_floatround decimals when that is
// set; a null context does not round.
inline value_cell cell_from_double(const script_context* ctx, double x) {
    return cell_pack_double(x, ctx && cell_is_int(ctx->sysvars[SV_floatround])
                                   ? static_cast<int32_t>(ctx->sysvars[SV_floatround].lo)
                                   : 0);
}
// The cell a literal code word stands for, its float widened for this context.
inline value_cell cell_from_word(const script_context* ctx, code_word w) {
    uint32_t tag = w & CELL_TAG_MASK;
    if (tag != CELL_TAG_DOUBLE) return cell_from_literal_word(w);
    return cell_from_double(ctx, static_cast<double>(cell_word_to_float(w)));
}

// An integer system variable's 32-bit value, or the default while it is not an integer.
inline int32_t sysvar_int_value(const script_context* ctx, int id, int32_t def) {
    value_cell c = ctx->sysvars[id];
    return cell_is_int(c) ? static_cast<int32_t>(c.lo) : def;
}
