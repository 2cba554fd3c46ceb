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
    while (ctx->stop_code == 0) {
        if (window_yield(ctx, true)) return;
        if (ctx->active_field != NIL_HANDLE) service_input_field(ctx);
        if (ctx->trigger_count != 0 && vm_dispatch_trigger(ctx)) continue;
        if (static_cast<uint32_t>(ctx->pc) >= static_cast<uint32_t>(ctx->code_count)) return;  // ran past the code
        code_word w = ctx->code[ctx->pc++];
        ctx->step_count++;
        uint32_t tag = w & CELL_TAG_MASK;
        if (tag != CELL_TAG_REF) {
            vm_push(ctx, cell_from_word(ctx, w));
            continue;
        }
        uint32_t op = (w >> 24) & 0x3F;
        uint32_t operand = w & 0xFFFFFFu;
        if (op == 0) {
            if (operand == 0) return;
            value_cell ref = cell_ref_index(operand);
            cell_addref(ref);
            vm_push(ctx, ref);
            continue;
        }
        if (op == 63) {
            vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 16) & 0xFF)));
            vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 8) & 0xFF)));
            vm_push(ctx, cell_from_int32(static_cast<int32_t>(operand & 0xFF)));
            continue;
        }
        if (op == 62) {
            vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 8) & 0xFF)));
            vm_push(ctx, cell_from_int32(static_cast<int32_t>(operand & 0xFF)));
            continue;
        }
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
