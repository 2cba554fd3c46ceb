#include "engine/interpreter.h"

#include "engine/array.h"
#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/math_keywords.h"
#include "engine/operators.h"
#include "engine/variables.h"
#include "data/string_keywords.h"
#include "present/input_service.h"
#include "present/trigger_queue.h"
#include "present/window_yield.h"

namespace {

// Pushes an instruction's operand: a 23-bit immediate, a name reference, or nothing.
inline bool push_operand(script_context* ctx, uint32_t operand) {
    if (operand & 0x800000u) {
        int32_t imm = static_cast<int32_t>(operand << 9) >> 9;
        vm_push(ctx, cell_from_int32(imm));
    } else if (operand != 0) {
        value_cell ref = cell_ref_index(operand);
        cell_addref(ref);
        vm_push(ctx, ref);
    }
    return ctx->stop_code == 0;
}

// The marker at the context's marker depth sits `above` cells below the top.
inline bool frame_marker_at(const script_context* ctx, int32_t above) {
    return ctx->marker_depth == vm_depth(ctx) - above && ctx->stack_top + above < ctx->stack_base &&
           cell_is_marker(ctx->stack_top[above]);
}

// The common cases of the busiest opcodes, done without pushing the operand. Each
// leaves the stack, the references and the variables exactly as the general path
// would; anything unusual (a missing frame, an object to expand, a name that is not
// a plain variable or label, an error to raise) returns false for the general path.
inline bool vm_fast_step(script_context* ctx, uint32_t op, uint32_t operand) {
    value_cell* top = ctx->stack_top;
    bool immediate = (operand & 0x800000u) != 0;
    switch (op) {
    case 1:
        // A label word pushes its name and pops it again: nothing changes.
        if (immediate || operand == 0 || top <= ctx->stack_limit) return false;
        return true;
    case 5:
        if (operand != 0) return false;
        vm_push_marker(ctx);
        return true;
    case 11:
        if (operand != 0) return false;
        vm_push_marker(ctx);
        vm_push_marker(ctx);
        return true;
    case 2:
    case 12:
    case 13:
        // _line with an unchanged source file.
        if (!immediate || top >= ctx->stack_base || !cells_equal(top[0], ctx->source_file)) return false;
        ctx->line = static_cast<int32_t>(operand << 9) >> 9;
        ctx->stack_top = top + 1;
        cell_release(top[0]);
        if (op >= 12) vm_push_marker(ctx);
        if (op == 13) vm_push_marker(ctx);
        return true;
    case 8:
    case 9: {
        // _if / _ifnot on an integer condition and a bound label.
        if (immediate || operand == 0 || top >= ctx->stack_base || !cell_is_int(top[0])) return false;
        object_slot* s = obj_live_slot(operand);
        if (!s || s->kind != OBJ_STRING || !(s->flags & SLOT_LABEL)) return false;
        uint32_t target = s->label_or_common_hi;
        if (target == 0 || (target & CELL_TAG_MASK) == CELL_TAG_REF) return false;
        bool jump = (cell_int64(top[0]) != 0) == (op == 8);
        ctx->stack_top = top + 1;
        if (jump) ctx->pc = static_cast<int32_t>(target);
        return true;
    }
    case 18: {
        // at of one plain variable or numbered argument holding no array or timer.
        if (operand == 0 || !frame_marker_at(ctx, 0)) return false;
        value_cell* p;
        if (immediate) {
            p = variable_find(ctx, cell_from_int32(static_cast<int32_t>(operand << 9) >> 9));
        } else {
            object_slot* s = obj_live_slot(operand);
            int32_t level;
            p = s ? variable_find_cached(ctx, s, &level) : nullptr;
        }
        if (!p) return false;
        value_cell v = *p;
        if (object_slot* vs = obj_live_cell(v)) {
            if (vs->kind == OBJ_ARRAY || vs->kind == OBJ_TIMER) return false;
            vs->references++;
        }
        ctx->marker_depth = static_cast<int32_t>(top[0].lo);
        top[0] = v;
        return true;
    }
    case 20:
    case 21:
    case 22: {
        // set / local / global of one plain variable that exists where it is stored.
        if (immediate || operand == 0 || !frame_marker_at(ctx, 1)) return false;
        object_slot* s = obj_live_slot(operand);
        if (!s || (s->flags & SLOT_KEYWORD)) return false;
        int32_t level;
        value_cell* p = variable_find_cached(ctx, s, &level);
        if (!p || (op == 21 && level != ctx->scope_level) || (op == 22 && level != 0)) return false;
        value_cell old = *p;
        *p = top[0];  // the stack's reference moves into the variable
        ctx->marker_depth = static_cast<int32_t>(top[1].lo);
        ctx->stack_top = top + 2;
        ctx->vars_changed = 1;
        cell_release(old);
        return true;
    }
    default:
        break;
    }
    if (op >= 28 && op <= 45) {
        // An operator on two integers.
        if (immediate) {
            if (!frame_marker_at(ctx, 1) || !cell_is_int(top[0])) return false;
            int64_t r = operator_int(static_cast<int32_t>(op), cell_int64(top[0]),
                                     static_cast<int32_t>(operand << 9) >> 9);
            ctx->marker_depth = static_cast<int32_t>(top[1].lo);
            top[1] = cell_from_int64(r);
            ctx->stack_top = top + 1;
            return true;
        }
        if (operand != 0 || !frame_marker_at(ctx, 2) || !cell_is_int(top[0]) || !cell_is_int(top[1])) return false;
        int64_t r = operator_int(static_cast<int32_t>(op), cell_int64(top[1]), cell_int64(top[0]));
        ctx->marker_depth = static_cast<int32_t>(top[2].lo);
        top[2] = cell_from_int64(r);
        ctx->stack_top = top + 2;
        return true;
    }
    return false;
}

void service_input_field(script_context* ctx) {
    int32_t key_pos = input_first_key_event(ctx);
    bool now = key_pos != 0 || input_paste_pending(ctx);
    if (!now) {
        int64_t d = static_cast<int64_t>(clock_now() - ctx->field_service_time);
        if (timer_ms_from_elapsed(d) < 33) return;
    }
    ctx->field_service_time = clock_now();
    input_field_service(ctx, key_pos);
}

}  // namespace

bool vm_dispatch_trigger(script_context* ctx) {
    if (ctx->trigger_count == 0) return false;
    ctx->call_level_mark = ctx->scope_level;
    return when_dispatch_next(ctx);
}

void vm_run(script_context* ctx) {
    g_context = ctx;
    for (;;) {
        // Between two instructions: yield, service the input field, dispatch triggers.
        // Nothing of that is due on most steps (see window_yield_skippable).
        if (!window_yield_skippable()) {
            if (window_yield(ctx, true)) return;  // also the stop-code test
            if (ctx->active_field != NIL_HANDLE) service_input_field(ctx);
            bool dispatched = ctx->trigger_count != 0 && vm_dispatch_trigger(ctx);
            window_attention_refresh(ctx);
            if (dispatched) continue;
        }
        if (static_cast<uint32_t>(ctx->pc) >= static_cast<uint32_t>(ctx->code_count)) return;  // ran past the code
        code_word w = ctx->code[ctx->pc++];
        ctx->step_count++;
        uint32_t tag = w & CELL_TAG_MASK;
        if (tag != CELL_TAG_REF) {
            if (tag == 0)
                vm_push(ctx, value_cell{w, 0});
            else if (tag == CELL_TAG_NEG)
                vm_push(ctx, value_cell{w, 0xFFFFFFFFu});
            else
                vm_push(ctx, cell_from_word(ctx, w));
            continue;
        }
        uint32_t op = (w >> 24) & 0x3F;
        uint32_t operand = w & 0xFFFFFFu;
        if (op - 1 >= 61) {  // opcodes 0, 62 and 63
            if (op == 0) {
                if (operand == 0) return;
                value_cell ref = cell_ref_index(operand);
                // The source file name followed by its line word, the file unchanged: the
                // name would be pushed and popped again at once. The line word still
                // counts as a step of its own.
                if (cells_equal(ref, ctx->source_file) && static_cast<uint32_t>(ctx->pc) < static_cast<uint32_t>(ctx->code_count)) {
                    code_word next = ctx->code[ctx->pc];
                    uint32_t next_op = (next >> 24) & 0x3F;
                    if ((next & CELL_TAG_MASK) == CELL_TAG_REF && (next & 0x800000u) &&
                        (next_op == 2 || next_op == 12 || next_op == 13) && window_yield_skippable()) {
                        ctx->pc++;
                        ctx->step_count++;
                        ctx->line = static_cast<int32_t>(next << 9) >> 9;
                        if (next_op >= 12) vm_push_marker(ctx);
                        if (next_op == 13) vm_push_marker(ctx);
                        continue;
                    }
                }
                cell_addref(ref);
                vm_push(ctx, ref);
            } else if (op == 63) {
                vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 16) & 0xFF)));
                vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 8) & 0xFF)));
                vm_push(ctx, cell_from_int32(static_cast<int32_t>(operand & 0xFF)));
            } else {
                vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 8) & 0xFF)));
                vm_push(ctx, cell_from_int32(static_cast<int32_t>(operand & 0xFF)));
            }
            continue;
        }
        if (vm_fast_step(ctx, op, operand)) continue;
        if (!push_operand(ctx, operand)) return;
        switch (op) {
        case 1: ctl_label(ctx); break;
        case 2: ctl_line(ctx); break;
        case 3: ctl_call(ctx); break;
        case 4: ctl_pop(ctx); break;
        case 5: vm_push_marker(ctx); break;
        case 6:
            // A call that replaced the program (scriptlink) emptied the stack: there
            // is no frame left to pop.
            ctx->program_replaced = 0;
            ctl_call(ctx);
            if (ctx->stop_code == 0 && !ctx->program_replaced) ctl_pop(ctx);
            break;
        case 7: ctl_goto(ctx); break;
        case 8: ctl_if(ctx, true, false); break;
        case 9: ctl_if(ctx, false, false); break;
        case 10: ctl_return(ctx); break;
        case 11: vm_push_marker(ctx); vm_push_marker(ctx); break;
        case 12: ctl_line(ctx); vm_push_marker(ctx); break;
        case 13: ctl_line(ctx); vm_push_marker(ctx); vm_push_marker(ctx); break;
        case 14: ctl_idlegoto(ctx); break;
        case 15: ctl_if(ctx, true, true); break;
        case 16: ctl_if(ctx, false, true); break;
        case 17: vm_push(ctx, NIL_CELL); break;
        case 18: kw_at(ctx); break;
        case 19: kw_array(ctx); break;
        case 20: kw_set(ctx); break;
        case 21: kw_local(ctx); break;
        case 22: kw_global(ctx); break;
        case 23: kw_strcat(ctx); break;
        case 24: kw_not(ctx); break;
        case 25: kw_lognot(ctx); break;
        case 26: kw_negate(ctx); break;
        case 27: kw_positive(ctx); break;
        default:
            if (op >= 28 && op <= 45)
                vm_operator(ctx, static_cast<int>(op));
            else
                error_raise(ctx, ERR_BADCOMMANDTOKEN);
            break;
        }
    }
}
