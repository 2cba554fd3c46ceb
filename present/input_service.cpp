#include "present/input_service.h"

#include "engine/clock.h"
#include "present/input_intake.h"
#include "present/present_state.h"

int32_t input_first_key_event(script_context* ctx) { return event_find_type(ctx, INPUT_KEY); }

bool input_paste_pending(script_context* ctx) {
    return obj_live_of_kind(ctx->sysvars[SV_x_paste_text], OBJ_STRING) != nullptr;
}

void input_field_service(script_context* ctx, int32_t key_position) {
    (void)key_position;
    present_state* p = ctx->present;
    if (!obj_live_of_kind(cell_ref(p->active_field), OBJ_INPUTFIELD)) p->active_field = NIL_HANDLE;
}

void input_field_serve(script_context* ctx) {
    present_state* p = ctx->present;
    int32_t key_pos = input_first_key_event(ctx);
    bool now = key_pos != 0 || input_paste_pending(ctx);
    if (!now) {
        int64_t d = static_cast<int64_t>(clock_now() - p->field_service_time);
        if (timer_ms_from_elapsed(d) < 33) return;
    }
    p->field_service_time = clock_now();
    input_field_service(ctx, key_pos);
}
