/*
 * Writes the text form of each argument to standard output, popping arguments as it goes.
 */
#include "system/console.h"

#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "platform/console.h"

void kw_consolewrite(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n && ctx->stack_top < ctx->stack_base; i++) {
        value_cell s = cell_to_string(ctx, ctx->stack_top[0]);
        int32_t len = 0;
        const uint8_t* b = obj_bytes(s, &len);
        if (b && len > 0) plat::stdout_write(b, static_cast<size_t>(len));
        // The converted string is a separate reference, released before its argument is popped.
        cell_release(s);
        vm_pop(ctx);
    }
}
