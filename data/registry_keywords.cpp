/*
 * Runs the script keywords that read, write, create and delete registry values and keys. Each
 * keyword takes its argument count from arg_unframe, then finds the root through the first
 * argument and the key and value name through the next two. The readers fetch through read_value
 * and deliver through give_result, the setters build their bytes and hand them to set_value, and
 * the key keywords pass a store function to key_operation. The arguments stay on the stack until
 * the store call has returned, because the C texts point into strings those cells hold.
 */
#include "data/registry_keywords.h"

#include <cstring>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/files/mem_device.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "platform/registry_store.h"

namespace {

// Values of more bytes than this cannot be read.
constexpr uint32_t REG_READ_BUFFER = 32768;
constexpr uint32_t REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4, REG_DWORD_BIG_ENDIAN = 5;

// The position of a word is cast straight to plat::RegistryRoot, so reordering the list would
// address a different root. Entry 0 is null because 0 means no match.
const char* const root_words[] = {nullptr,         "CLASSES_ROOT",     "CURRENT_CONFIG", "CURRENT_USER",
                                  "DYN_DATA",      "LOCAL_MACHINE",    "PERFORMANCE_DATA", "USERS"};
option_table reg_root_names = {0, root_words, 0};

// The root the first argument names (upper-cased in place first), 0 for none.
int32_t reg_root_key(script_context* ctx, int32_t n) {
    if (n < 1) return 0;
    // The table holds upper-case words, so the argument is raised first and current_user finds
    // CURRENT_USER.
    string_upper_in_cell(ctx, &ctx->stack_top[0]);
    return arg_option_index(&reg_root_names, 8, ctx->stack_top[0]);
}


value_cell word(const char* text) { return cell_ref(string_intern_literal(text)); }

// Reads the value the arguments name: the value, or the failure word in *result.
bool read_value(script_context* ctx, int32_t n, plat::RegistryValue* value, value_cell* result) {
    int32_t root = reg_root_key(ctx, n);
    if (root == 0 || n < 3) {
        *result = word("ERROR");
        return false;
    }
    auto r = static_cast<plat::RegistryRoot>(root);
    const char* subkey = arg_c_text(ctx, n, 1);
    const char* name = arg_c_text(ctx, n, 2);
    // Filled in by the query to split REG_NOT_FOUND into NOKEY and NOVALUE; a different failure
    // code gives ERROR.
    bool key_missing = false;
    int32_t code = plat::registry_query_value(r, subkey, name, REG_READ_BUFFER, value, &key_missing);
    if (code == plat::REG_OK) return true;
    *result = word(code != plat::REG_NOT_FOUND ? "ERROR" : key_missing ? "NOKEY" : "NOVALUE");
    return false;
}

// The result into the variable the fourth argument names, or pushed.
void give_result(script_context* ctx, int32_t n, value_cell result) {
    // With a fourth argument nothing is pushed, even if no variable is found for it.
    if (n >= 4) {
        if (value_cell* v = variable_local(ctx, ctx->stack_top[3])) {
            cell_addref(result);
            cell_store(v, result);
        }
        // Gives up the local reference; a variable that was found keeps the one added above.
        cell_release(result);
        arg_drop(ctx, n);
        return;
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

uint32_t bytes_number(const std::string& d, bool big_endian) {
    uint32_t x = 0;
    size_t count = d.size() < 4 ? d.size() : 4;  // fewer bytes: those there are
    for (size_t k = 0; k < count; k++) {
        // Little-endian data is walked from the last byte used down to the first: the bytes 34 12
        // (hex) give 0x1234, while big-endian gives 0x3412. Empty data gives 0.
        auto b = static_cast<uint8_t>(d[big_endian ? k : count - 1 - k]);
        x = (x << 8) | b;
    }
    return x;
}

// The setters: the key must exist; the result is -1 whatever happens.
void set_value(script_context* ctx, int32_t n, uint32_t type, const void* data, uint32_t size) {
    int32_t root = reg_root_key(ctx, n);
    // A null data pointer means the argument gave nothing to write, so the store is not called.
    if (root != 0 && n >= 4 && data)
        plat::registry_set_value(static_cast<plat::RegistryRoot>(root), arg_c_text(ctx, n, 1), arg_c_text(ctx, n, 2), type,
                                 data, size);
    arg_drop(ctx, n);
    vm_push_int(ctx, -1);
}

// The result stays -1 when the root is unknown or the key argument is missing; otherwise the
// script gets what the operation returns.
void key_operation(script_context* ctx, int32_t (*operation)(plat::RegistryRoot, const char*)) {
    int32_t n = arg_unframe(ctx);
    int32_t root = reg_root_key(ctx, n);
    int32_t result = -1;
    if (root != 0 && n >= 2) result = operation(static_cast<plat::RegistryRoot>(root), arg_c_text(ctx, n, 1));
    arg_drop(ctx, n);
    vm_push_int(ctx, result);
}

}  // namespace

void kw_regget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    plat::RegistryValue value;
    value_cell result = NIL_CELL;
    if (read_value(ctx, n, &value, &result)) {
        const std::string& d = value.data;
        if (value.type == REG_DWORD || value.type == REG_DWORD_BIG_ENDIAN) {
            // The number is unsigned before it is widened, so four FF bytes read as 4294967295 and
            // not as -1.
            result = cell_from_int64(bytes_number(d, value.type == REG_DWORD_BIG_ENDIAN));
        } else {
            // The types left over are read as text up to the first zero byte, so a stored
            // terminator is not part of the result. Without a zero byte the whole data is the
            // text.
            size_t zero = d.find('\0');
            size_t len = zero == std::string::npos ? d.size() : zero;
            result = text_cell(ctx, d.data(), static_cast<int64_t>(len));
        }
    }
    give_result(ctx, n, result);
}

void kw_reggetbin(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    plat::RegistryValue value;
    value_cell result = NIL_CELL;
    if (read_value(ctx, n, &value, &result)) {
        result = membuf_new();
        membuf_resize(result, static_cast<int64_t>(value.data.size()));
        if (membuf_object* b = membuf_record(result)) {
            if (b->data) std::memcpy(b->data, value.data.data(), value.data.size());
        }
    }
    give_result(ctx, n, result);
}

void kw_regset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    const char* text = n >= 4 ? arg_c_text(ctx, n, 3) : nullptr;
    if (!text) text = "";
    // The size counts the terminator, so "abc" is written as 4 bytes.
    set_value(ctx, n, REG_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void kw_regsetnum(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    uint8_t bytes[4] = {};
    if (n >= 4) {
        value_cell v = ctx->stack_top[3];
        auto x = static_cast<uint32_t>(cell_is_int(v) ? cell_int64(v) : cell_to_int(ctx, v));
        // The low byte goes first whatever the byte order of the machine: 258 becomes 02 01 00 00,
        // which bytes_number turns back into 258.
        for (int k = 0; k < 4; k++) bytes[k] = static_cast<uint8_t>(x >> (8 * k));
    }
    set_value(ctx, n, REG_DWORD, bytes, 4);
}

void kw_regsetbin(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    const membuf_object* b = n >= 4 ? membuf_of(ctx, ctx->stack_top[3]) : nullptr;
    static const uint8_t none = 0;
    // A buffer without storage points at a dummy byte so that it passes the null test in
    // set_value. Only an argument that is no buffer stays null and writes nothing.
    const void* data = b ? (b->data ? static_cast<const void*>(b->data) : &none) : nullptr;
    set_value(ctx, n, REG_BINARY, data, b ? static_cast<uint32_t>(b->size) : 0);
}

void kw_regnew(script_context* ctx) { key_operation(ctx, plat::registry_create_key); }
void kw_regdelete(script_context* ctx) { key_operation(ctx, plat::registry_delete_key); }
