/*
 * Joins the arguments of a script into one media command, sends it to the platform and pushes the
 * answer as text. Each use marks the context's sound state, and the hook that runs when the
 * context is released reads this mark to decide whether devices have to be closed.
 */
#include "system/sound/mci_keyword.h"

#include <string>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "platform/mci.h"
#include "system/sound/sound_state.h"

// Null for other codes, success included; kw_mci then answers with the reply alone.
const char* mci_error_name(uint32_t code) {
    switch (code) {
    case 259: return "MCIERR_UNRECOGNIZED_KEYWORD";
    case 267: return "MCIERR_MISSING_COMMAND_STRING";
    case 268: return "MCIERR_PARAM_OVERFLOW";
    case 269: return "MCIERR_MISSING_STRING_ARGUMENT";
    case 270: return "MCIERR_BAD_INTEGER";
    case 271: return "MCIERR_PARSER_INTERNAL";
    case 290: return "MCIERR_BAD_CONSTANT";
    case 292: return "MCIERR_MISSING_DEVICE_NAME";
    case 294: return "MCIERR_NO_CLOSING_QUOTE";
    case 295: return "MCIERR_DUPLICATE_FLAGS";
    case 299: return "MCIERR_NEW_REQUIRES_ALIAS";
    case 300: return "MCIERR_NOTIFY_ON_AUTO_OPEN";
    default: return nullptr;
    }
}

namespace {

bool context_stopping(void* ctx) { return static_cast<script_context*>(ctx)->stop_code != 0; }

void close_all_on_release(script_context* ctx) {
    if (!ctx->sound || !ctx->sound->mci_used) return;
    // Cleared before sending, so a second release of the same context sends nothing.
    ctx->sound->mci_used = 0;
    char reply[1023];
    plat::mci_send_string("close all", reply, sizeof reply, nullptr, nullptr);
}

}  // namespace

void kw_mci(script_context* ctx) {
    if (ctx->sound) ctx->sound->mci_used = 1;
    int32_t n = arg_unframe(ctx);
    // Keeps the loops below from reading past the values really on the stack.
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    // The last argument's text begins the command and the first one's ends it.
    std::string command;
    for (int32_t i = 0; i < n; i++) cell_store(&ctx->stack_top[i], cell_to_string(ctx, ctx->stack_top[i]));
    // With "a" on top and "play " beneath it the command is "play a".
    for (int32_t i = n; i-- > 0;) {
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(ctx->stack_top[i], &len);
        if (bytes) command.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
    }
    arg_drop(ctx, n);
    char reply[2048] = {};
    // The size passed is one less than the zeroed buffer, so the reply stays terminated. The
    // callback lets the interpreter see that the script is stopping.
    uint32_t code = plat::mci_send_string(command.c_str(), reply, 2047, context_stopping, ctx);
    const char* name = mci_error_name(code);
    std::string result = name ? name : "";
    if (name && reply[0]) result += ": ";
    result += reply;
    vm_push(ctx, cell_ref(string_intern(result.data(), static_cast<int32_t>(result.size()), OBJ_STRING)));
}

void mci_keyword_register() { context_hooks_add({nullptr, nullptr, close_all_on_release}); }
