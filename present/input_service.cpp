#include "present/input_service.h"

// The input queue's entries and the input fields come with their subsystems: until
// then the queue holds no key events and no field can be active.
int32_t input_first_key_event(script_context* ctx) {
    (void)ctx;
    return 0;
}

bool input_paste_pending(script_context* ctx) {
    return obj_live_of_kind(ctx->sysvars[SV_x_paste_text], OBJ_STRING) != nullptr;
}

void input_field_service(script_context* ctx, int32_t key_position) {
    (void)key_position;
    if (!obj_live_of_kind(cell_ref(ctx->active_field), OBJ_INPUTFIELD)) ctx->active_field = NIL_HANDLE;
}
