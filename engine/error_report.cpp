#include "engine/errors.h"

#include <cstdio>
#include <cstring>

#include "engine/context.h"
#include "platform/message_box.h"

namespace {

const char* const error_names[13] = {
    "STACKUNDERFLOW", "UNKNOWNCOMMAND", "BADCOMMANDTOKEN", "INVALIDLABEL", "LABELNOTFOUND",
    "UNDEFINEDVARIABLE", "RETURNWITHOUTGOSUB", "STACKCORRUPT", "STACKOVERFLOW", "THREADBUSYCORRUPT",
    "DUPLICATELABEL", "SYNTAXERROR", "MISSINGFILE",
};

// The record handed to an editor window that watches for errors.
struct error_notice {
    uint32_t data;    // the line OR the code shifted left by 20 bits
    uint32_t length;  // name length + 1
    char name[1024];  // the source file, NUL-terminated
};

// The current source file's name, made a STRING first when it is not one.
int32_t source_file_name(script_context* ctx, char* out, int32_t room) {
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(ctx->source_file, &len);
    if (len > room - 1) len = room - 1;
    if (bytes && len > 0) std::memcpy(out, bytes, static_cast<size_t>(len));
    else len = 0;
    out[len] = 0;
    return len;
}

// Set once at start-up by the debugger.
void (*g_refresh)(script_context*) = nullptr;

}  // namespace

void error_report_refresh_set(void (*refresh)(script_context*)) { g_refresh = refresh; }

size_t error_text_escape(const void* text, size_t n, char* out, size_t room) {
    if (room == 0) return 0;
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(text);
    size_t len = 0;
    for (size_t i = 0; p && i < n; i++) {
        uint8_t c = p[i];
        if (c < 0x20 || c == 0x7F) {
            if (len + 4 >= room) break;
            out[len++] = '\\';
            out[len++] = 'x';
            out[len++] = hex[c >> 4];
            out[len++] = hex[c & 15];
        } else {
            if (len + 1 >= room) break;
            out[len++] = static_cast<char>(c);
        }
    }
    out[len] = 0;
    return len;
}

const char* error_name(int32_t code) {
    if (code >= -13 && code <= -1) return error_names[-code - 1];
    return nullptr;
}

void error_report(script_context* ctx, int32_t code, const char* detail) {
    if (!ctx || !stop_code_set(ctx, code)) return;
    if (code != 0 && code != STOP_QUIET) {
        if (g_refresh) g_refresh(ctx);
        char head[2048];
        const char* name = error_name(code);
        int n = name ? std::snprintf(head, sizeof head, "Error: %s", name)
                     : std::snprintf(head, sizeof head, "Error: %d", code);
        if (detail && n < 2047) {
            size_t room = 2047 - static_cast<size_t>(n);
            size_t dlen = std::strlen(detail);
            if (dlen > room) dlen = room;
            std::memcpy(head + n, detail, dlen);
            head[n + static_cast<int>(dlen)] = 0;
        }
        char raw[1024];
        int32_t raw_len = source_file_name(ctx, raw, sizeof raw);
        char file[4 * sizeof raw];
        error_text_escape(raw, static_cast<size_t>(raw_len), file, sizeof file);
        char message[2048 + 4200];
        std::snprintf(message, sizeof message, "%s at line %d in %s", head, ctx->line, file);
        if (sysvar_int_value(ctx, SV_errormessage, 1) != 0)
            plat::message_box("Lumora Error", message, plat::MB_BUTTONS_OK, 0);
    }
    error_notice notice{};
    int32_t len = source_file_name(ctx, notice.name, sizeof notice.name);
    notice.data = static_cast<uint32_t>(ctx->line) | (static_cast<uint32_t>(code) << 20);
    notice.length = static_cast<uint32_t>(len) + 1;
    intptr_t editor = plat::window_find_by_class("LMeditClass");
    if (editor) plat::window_send_copydata(editor, 0, notice.data, notice.name, notice.length);
}

void error_raise(script_context* ctx, int32_t code) { error_report(ctx, code, nullptr); }

void error_out_of_memory(script_context* ctx) { error_report(ctx, ERR_STACKOVERFLOW, " (out of memory)"); }
