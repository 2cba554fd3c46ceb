#include "data/ini_keywords.h"

#include <cstring>
#include <string>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "platform/ini_file.h"

namespace {

// The file name buffer holds 1,023 bytes and a zero.
constexpr size_t INI_NAME_MAX = 1023;
// iniget tells the profile function this many bytes.
constexpr uint32_t INI_VALUE_BUFFER = 16383;


// The native path of the file the first argument names ("win.ini" and names
// without a folder in the Windows directory); empty when the name is too long.
std::string ini_file_path(script_context* ctx, int32_t n) {
    const char* given = arg_c_text(ctx, n, 0);
    std::string name = given ? given : "";
    size_t last = name.find_last_of("/\\");
    size_t dot = name.find('.', last == std::string::npos ? 0 : last + 1);
    if (dot == std::string::npos) name += ".ini";
    if (name.size() > INI_NAME_MAX) return {};
    return plat::profile_path(name.c_str());
}

}  // namespace

void kw_iniget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string path = ini_file_path(ctx, n);
    const char* section = arg_c_text(ctx, n, 1);
    const char* key = arg_c_text(ctx, n, 2);
    std::string value = plat::profile_get(path, section, key, INI_VALUE_BUFFER);
    size_t zero = value.find('\0');
    if (zero != std::string::npos) value.resize(zero);
    arg_drop(ctx, n);
    vm_push(ctx, text_cell(ctx, value.data(), static_cast<int64_t>(value.size())));
}

void kw_iniset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string path = ini_file_path(ctx, n);
    const char* section = arg_c_text(ctx, n, 1);
    const char* key = arg_c_text(ctx, n, 2);
    const char* value = arg_c_text(ctx, n, 3);
    if (value && !*value) value = nullptr;  // an empty value deletes the key
    bool ok = plat::profile_set(path, section, key, value);
    arg_drop(ctx, n);
    vm_push_int(ctx, ok ? 1 : 0);
}

// Tells the windows that fonts changed; no window of this program keeps a font
// list, so there is nothing to tell.
void kw_inirefresh(script_context* ctx) { arg_drop(ctx, arg_unframe(ctx)); }

void kw_var_iniinternal(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_iniinternal], 0); }
