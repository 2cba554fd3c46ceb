// The control words: calls, jumps, conditions, returns, frames and source lines,
// and the `pop` keyword that leaves several script routines at once.
#pragma once
#include "engine/context.h"
#include "engine/invariant.h"
#include "engine/variables.h"

void ctl_call(script_context* ctx);
void ctl_pop(script_context* ctx);
void ctl_goto(script_context* ctx);
void ctl_if(script_context* ctx, bool jump_when_true, bool idle);
void ctl_idlegoto(script_context* ctx);
void ctl_return(script_context* ctx);
void ctl_line(script_context* ctx);
void ctl_label(script_context* ctx);

// What `_call` does with a name bound to a library function: the handler gets the
// DLLFUNC's handle word with the call's arguments above the innermost frame, and
// takes the frame and pushes the result itself. Set once at start-up by the unit
// that owns library calls; while unset such a call is an unknown command.
using library_call_handler = void (*)(script_context* ctx, uint32_t function);
void ctl_library_call_set(library_call_handler handler);

// The label value of a name cell: the code index it names, a bound DLLFUNC's handle
// word, or 0.
uint32_t name_label(value_cell name);
// The code index a name (an object index) is bound to as a script label; 0 when it is
// no label or a library function's, which only the general way handles.
inline uint32_t name_script_label(uint32_t name) {
    object_slot* s = obj_live_slot(name);
    if (!s || s->kind != OBJ_STRING || !(s->flags & SLOT_LABEL)) return 0;
    uint32_t target = s->label_or_common_hi;
    return (target & CELL_TAG_MASK) == CELL_TAG_REF ? 0 : target;
}

// Whether _if (jump_when_true) or _ifnot jumps on a condition of that value.
inline bool condition_jumps(int64_t condition, bool jump_when_true) { return (condition != 0) == jump_when_true; }

// Whether a source-line word's file name is the current source file: then the word
// only sets the line (and pushes its markers), with no file cell to store.
inline bool line_file_current(const script_context* ctx, value_cell file) {
    return cells_equal(file, ctx->source_file);
}
// vm_push_marker where the caller knows the stack has room.
inline void vm_push_marker_in_room(script_context* ctx) {
    LM_ASSERT(ctx->stack_top > ctx->stack_limit);
    value_cell* top = ctx->stack_top - 1;
    *top = value_cell{static_cast<uint32_t>(ctx->marker_depth), CELL_MARKER_HI};
    ctx->stack_top = top;
    ctx->marker_depth = static_cast<int32_t>(ctx->stack_base - top);
}
// n markers where the caller knows the stack has room, each holding the depth of
// the one before it, with the stack top and marker depth kept in registers.
inline void vm_push_markers_in_room(script_context* ctx, int n) {
    LM_ASSERT(ctx->stack_top - n >= ctx->stack_limit);
    value_cell* top = ctx->stack_top;
    int32_t depth = ctx->marker_depth;
    int32_t at = static_cast<int32_t>(ctx->stack_base - top);
    for (int i = 0; i < n; i++) {
        *--top = value_cell{static_cast<uint32_t>(depth), CELL_MARKER_HI};
        depth = ++at;
    }
    ctx->stack_top = top;
    ctx->marker_depth = depth;
}
// A source-line word's work once its file is the current one: the line, then the
// frame markers of _line_tail (tails 1) and _line_tail_tail (tails 2); ROOM when the
// caller knows the stack has room for them.
template <bool ROOM = false>
inline void line_enter(script_context* ctx, int32_t line, int tails) {
    LM_ASSERT(tails >= 0 && tails <= 2);
    ctx->line = line;
    for (int i = 0; i < 2 && i < tails; i++) {
        if constexpr (ROOM)
            vm_push_marker_in_room(ctx);
        else
            vm_push_marker(ctx);
    }
}

// Keyword handlers of the control words.
void kw_call(script_context* ctx);
void kw_pop_frame(script_context* ctx);
void kw_goto(script_context* ctx);
void kw_if(script_context* ctx);
void kw_ifnot(script_context* ctx);
void kw_idlegoto(script_context* ctx);
void kw_idleif(script_context* ctx);
void kw_idleifnot(script_context* ctx);
void kw_return(script_context* ctx);
void kw_line(script_context* ctx);
void kw_label(script_context* ctx);
void kw_tail(script_context* ctx);
// `pop`: leaves script routines without returning to them.
void kw_pop(script_context* ctx);

// Interned once and kept: the names of a routine's return counter and stack depth.
extern uint32_t g_name_retpc;
extern uint32_t g_name_retsp;
void control_names_init();
// The binding epoch at which "_retpc" was last found to be a plain name (live, not
// made common, which moves the epoch on): a return may then take the counter from a
// call record without looking the name up.
extern uint64_t g_retpc_plain_epoch;
bool retpc_plain_recheck();
inline bool retpc_plain() { return g_retpc_plain_epoch == g_binding_epoch || retpc_plain_recheck(); }
// Leaves the current level the short way when its scope is a call record, as
// `_return` would; false, with nothing changed, when `_return` must decide.
[[gnu::always_inline]] inline bool return_from_record(script_context* ctx) {
    int64_t pc = 0;
    if (ctx->scope_level <= 1 || !retpc_plain() || !call_record_return(ctx, g_name_retpc, &pc)) return false;
    ctx->pc = static_cast<int32_t>(pc);
    return true;
}
// Enters the script routine at `target` with the arguments of the current frame, as
// `_call` does once it has popped a name that is a script label.
void ctl_enter_routine(script_context* ctx, int32_t target);
