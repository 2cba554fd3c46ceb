#include "present/input_service.h"

#include "engine/clock.h"
#include "present/fields/field_editor.h"
#include "present/fields/field_object.h"
#include "present/input_intake.h"
#include "present/present_state.h"

int32_t input_first_key_event(script_context* ctx) { return event_find_type(ctx, INPUT_KEY); }

bool input_paste_pending(script_context* ctx) {
    return obj_live_of_kind(ctx->sysvars[SV_x_paste_text], OBJ_STRING) != nullptr;
}

void input_field_service(script_context* ctx, int32_t key_position) {
    present_state* p = ctx->present;
    field_object* f = field_of(p->active_field);
    if (!f) {
        p->active_field = NIL_HANDLE;
        return;
    }
    const uint32_t self = f->self.hi;
    field_service(ctx, f, key_position);
    if (!(f = field_of(self))) return;
    // Abort, backward and up go to the previous field of the ring; down, return,
    // forward and full to the next one. A field that is its own neighbour ends there:
    // activating it again would clear the reason before inputend could report it.
    uint32_t to = 0;
    switch (f->end_reason) {
    case FIELD_END_ABORT:
    case FIELD_END_BACKWARD:
    case FIELD_END_UP: to = f->prev; break;
    case FIELD_END_DOWN:
    case FIELD_END_RETURN:
    case FIELD_END_FORWARD:
    case FIELD_END_FULL: to = f->next; break;
    default: return;
    }
    if (to == 0 || to == self) {
        p->active_field = NIL_HANDLE;
        return;
    }
    field_activate(ctx, field_of(to));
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
