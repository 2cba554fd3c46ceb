#include "system/library_calls.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/control_words.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/process_state.h"
#include "engine/script_addresses.h"
#include "engine/variables.h"
#include "platform/library_symbols.h"

namespace {

const char* const type_words[] = {
    nullptr,  "byte", "char",   "uint",   "word",   "int",    "short",     "bool", "ulong", "dword",   "long",
    "longlong", "float", "double", "rgb", "void", "handle", "hwnd", "farptr", "string", "farstring", "fs",
    "unistring",
};
static_assert(sizeof type_words / sizeof type_words[0] == DLL_TYPE_COUNT + 1);

// The type code of a type word, else 0.
int32_t type_code(value_cell c) {
    static option_table table{0, type_words, 0};
    return arg_option_index(&table, DLL_TYPE_COUNT + 1, c);
}

bool is_text_type(int32_t t) { return t == DLL_STRING || t == DLL_FARSTRING || t == DLL_FS; }
// Types whose values are addresses of memory.
bool is_address_type(int32_t t) { return t == DLL_FARPTR || t == DLL_UNISTRING; }
// Types whose results are pointers, read at full width and mapped back to numbers.
bool is_pointer_result(int32_t t) {
    return t == DLL_HANDLE || t == DLL_HWND || t == DLL_FARPTR || t == DLL_UNISTRING || is_text_type(t);
}
bool is_signed_type(int32_t t) {
    return t == DLL_CHAR || t == DLL_INT || t == DLL_SHORT || t == DLL_BOOL || t == DLL_LONG;
}

plat::ForeignType argument_class(int32_t t) {
    if (t == DLL_FLOAT) return plat::ForeignType::f32;
    if (t == DLL_DOUBLE) return plat::ForeignType::f64;
    // Every other value takes a whole 64-bit argument slot: a 32-bit integer extended,
    // a 64-bit integer or a pointer, so that a memory buffer given for an integer type
    // still passes its full address.
    return plat::ForeignType::word64;
}

plat::ForeignType result_class(int32_t t) {
    if (t == DLL_VOID) return plat::ForeignType::none;
    if (t == DLL_FLOAT) return plat::ForeignType::f32;
    if (t == DLL_DOUBLE) return plat::ForeignType::f64;
    if (t == DLL_LONGLONG || is_pointer_result(t)) return plat::ForeignType::word64;
    return plat::ForeignType::u32;
}

// ---- pointers that are not memory of ours ----

// Pointers handed out by library functions that lie in no block of ours, kept under
// numbers below every script address so that they pass back unchanged; the memory
// keywords never resolve them. Reset when the object table goes.
constexpr uint32_t FOREIGN_FIRST = 0x01000000;
constexpr uint32_t FOREIGN_MAX = 0x10000;

struct foreign_pointers {
    std::vector<uintptr_t> pointers;
    std::unordered_map<uintptr_t, uint32_t> numbers;
};

foreign_pointers& foreign() {
    static foreign_pointers f;
    return f;
}

void foreign_reset() {
    foreign_pointers& f = foreign();
    f.pointers = {};
    f.numbers = {};
}

uint32_t foreign_number(uintptr_t p) {
    foreign_pointers& f = foreign();
    auto it = f.numbers.find(p);
    if (it != f.numbers.end()) return it->second;
    if (f.pointers.size() >= FOREIGN_MAX) return 0;
    uint32_t n = FOREIGN_FIRST + static_cast<uint32_t>(f.pointers.size());
    f.pointers.push_back(p);
    f.numbers.emplace(p, n);
    return n;
}

// The pointer a number stands for: an address inside a live block, or a foreign
// pointer's number; false for any other number.
bool pointer_of_number(uint32_t n, uintptr_t* out) {
    uint32_t room = 0;
    if (uint8_t* p = script_address_at(n, &room)) {
        *out = reinterpret_cast<uintptr_t>(p);
        return true;
    }
    const foreign_pointers& f = foreign();
    if (n >= FOREIGN_FIRST && n - FOREIGN_FIRST < f.pointers.size()) {
        *out = f.pointers[n - FOREIGN_FIRST];
        return true;
    }
    return false;
}

// ---- the records ----

dll_object* dll_record(uint32_t handle) { return obj_record_handle<dll_object>(handle, OBJ_DLL); }
dllfunc_object* dllfunc_record(uint32_t handle) { return obj_record_handle<dllfunc_object>(handle, OBJ_DLLFUNC); }

void result_text_free(dllfunc_object* f) {
    if (f->result_text_address) script_address_remove(f->result_text_address);
    heap_free_and_clear(&f->result_text);
    f->result_text_address = 0;
}

// Clears the name's label while it is bound to this function.
void unbind_label(dllfunc_object* f) {
    object_slot* s = obj_live_slot(f->label & CELL_INDEX_MASK);
    if (s && s->kind == OBJ_STRING && (s->flags & SLOT_LABEL) && s->label_or_common_hi == f->self) {
        name_clear_label(s);
        array_changed();
    }
}

void dllfunc_destroy(uint32_t handle) {
    dllfunc_object* f = dllfunc_record(handle);
    if (!f) return;
    unbind_label(f);
    // Out of its library's list, the later entries moving up.
    if (dll_object* d = dll_record(f->library)) {
        for (int32_t i = 0; i < d->function_count; i++) {
            if (d->functions[i] != f->self) continue;
            std::memmove(&d->functions[i], &d->functions[i + 1],
                         sizeof(uint32_t) * static_cast<size_t>(d->function_count - i - 1));
            d->functions[--d->function_count] = 0;
            break;
        }
    }
    result_text_free(f);
    uint32_t label = f->label;
    std::memset(f, 0, sizeof *f);
    cell_release(cell_ref(label));
}

void dll_destroy(uint32_t handle) {
    dll_object* d = dll_record(handle);
    if (!d) return;
    // The list is taken first: releasing a function may end it, and it then looks
    // for itself in the list.
    std::vector<uint32_t> functions(d->functions, d->functions + d->function_count);
    d->function_count = 0;
    for (uint32_t h : functions) {
        if (dllfunc_object* f = dllfunc_record(h)) {
            unbind_label(f);
            result_text_free(f);
            f->procedure = nullptr;
            f->call.ready = false;
        }
        cell_release(cell_ref(h));
    }
    plat::library_close(d->module);
    d->module = nullptr;
    d->module_number = 0;
}

// ---- arguments and results ----

// The 64-bit argument word of an integer, address or text type; false when an
// address argument names no memory of ours (the call is then not made).
bool argument_word(script_context* ctx, int32_t type, value_cell* c, uint64_t* out) {
    *out = 0;
    if (!c) return true;
    if (is_text_type(type)) {
        if (!obj_live_of_kind(*c, OBJ_STRING)) cell_store(c, cell_to_string(ctx, *c));
        if (!obj_live_of_kind(*c, OBJ_STRING)) return true;  // nil: no text
        // A private copy, so that a function writing into its text cannot change the
        // interned text that other values share.
        string_unshare(c);
        object_slot* s = obj_live_of_kind(*c, OBJ_STRING);
        *out = s ? reinterpret_cast<uintptr_t>(s->data) : 0;
        return true;
    }
    if (membuf_object* m = membuf_record(*c)) {
        *out = reinterpret_cast<uintptr_t>(m->data);
        return true;
    }
    int64_t v = cell_is_int(*c) ? cell_int64(*c) : cell_to_int(ctx, *c);
    if (type == DLL_LONGLONG) {
        *out = static_cast<uint64_t>(v);
        return true;
    }
    uint32_t low = static_cast<uint32_t>(v);
    if (type == DLL_HANDLE || type == DLL_HWND || is_address_type(type)) {
        uintptr_t p = 0;
        if (low == 0) return true;
        if (pointer_of_number(low, &p)) {
            *out = p;
            return true;
        }
        // A handle need not be memory: any other number passes as it is. An address
        // that is not ours is never handed on.
        *out = low;
        return !is_address_type(type);
    }
    *out = is_signed_type(type) ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low))) : low;
    return true;
}

// The number a returned pointer reads as (see the header).
uint32_t pointer_result(dllfunc_object* f, int32_t type, uint64_t raw) {
    if (raw == 0) return 0;
    const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(raw));
    if (uint32_t address = script_address_of(p)) return address;
    if (!is_text_type(type)) return foreign_number(static_cast<uintptr_t>(raw));
    result_text_free(f);
    size_t n = std::strlen(static_cast<const char*>(p));
    if (n >= static_cast<size_t>(TEXT_LENGTH_MAX)) return 0;
    auto* copy = static_cast<uint8_t*>(heap_alloc(n + 1));
    if (!copy) return 0;
    std::memcpy(copy, p, n + 1);
    uint32_t address = script_address_add(copy, static_cast<uint32_t>(n + 1));
    if (!address) {
        heap_free(copy);
        return 0;
    }
    f->result_text = copy;
    f->result_text_address = address;
    return address;
}

value_cell result_cell(script_context* ctx, dllfunc_object* f, uint64_t raw) {
    int32_t t = f->return_type;
    uint32_t low = static_cast<uint32_t>(raw);
    switch (t) {
    case DLL_BYTE: return cell_from_int32(static_cast<int32_t>(low & 0xFFu));
    case DLL_CHAR: return cell_from_int32(static_cast<int8_t>(low & 0xFFu));
    case DLL_WORD: return cell_from_int32(static_cast<int32_t>(low & 0xFFFFu));
    case DLL_SHORT: return cell_from_int32(static_cast<int16_t>(low & 0xFFFFu));
    case DLL_INT:
    case DLL_BOOL:
    case DLL_LONG: return cell_from_int32(static_cast<int32_t>(low));
    case DLL_LONGLONG: return cell_from_int64(static_cast<int64_t>(raw));
    case DLL_FLOAT: {
        float x;
        std::memcpy(&x, &raw, sizeof x);
        return cell_from_double(ctx, static_cast<double>(x));
    }
    case DLL_DOUBLE: {
        double x;
        std::memcpy(&x, &raw, sizeof x);
        return cell_from_double(ctx, x);
    }
    default: break;
    }
    if (is_pointer_result(t)) return cell_from_int64(pointer_result(f, t, raw));
    return cell_from_int64(low);
}

void call_from_interpreter(script_context* ctx, uint32_t function) { dll_call_function(ctx, dllfunc_record(function)); }

void table_freed() { foreign_reset(); }

}  // namespace

bool dll_is_object(uint32_t handle) { return dll_record(handle) != nullptr; }
bool obj_is_dllfunc(uint32_t handle) { return dllfunc_record(handle) != nullptr; }

value_cell* dll_load(script_context* ctx, value_cell* file, value_cell name) {
    bool named = !cell_is_nil(name);
    if (!named) {
        if (!file || cell_is_nil(*file)) return nullptr;
        if (obj_live_of_kind(*file, OBJ_DLL)) return file;
    }
    value_cell var_name = variable_name_from_path(ctx, named ? name : *file);
    value_cell* held = variable_find(ctx, var_name);
    if ((held && obj_live_of_kind(*held, OBJ_DLL)) || !file) {
        cell_release(var_name);
        return held && obj_live_of_kind(*held, OBJ_DLL) ? held : nullptr;
    }
    if (!obj_live_of_kind(*file, OBJ_STRING)) cell_store(file, cell_to_string(ctx, *file));
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(*file, &length);
    void* module = nullptr;
    // A name with a NUL byte inside would open a shorter name.
    if (bytes && length > 0 && !std::memchr(bytes, 0, static_cast<size_t>(length)))
        module = plat::library_open_named(reinterpret_cast<const char*>(bytes), process_state.presentation_folder);
    uint32_t h = obj_new(nullptr, sizeof(dll_object), OBJ_DLL);
    if (!h) {
        plat::library_close(module);
        cell_release(var_name);
        error_out_of_memory(ctx);
        return nullptr;
    }
    dll_object* d = dll_record(h);
    d->module = module;
    d->self = h;
    d->module_number = module ? h : 0;
    value_cell* v = variable_global(ctx, var_name);
    cell_release(var_name);
    if (!v) {
        cell_release(cell_ref(h));
        return nullptr;
    }
    cell_store(v, cell_ref(h));  // the new object's reference moves in
    ctx->vars_changed = 1;
    return v;
}

void dll_call_function(script_context* ctx, dllfunc_object* f) {
    int32_t n = arg_unframe(ctx);
    int32_t rt = f ? f->return_type : DLL_VOID;
    uint64_t raw = 0;
    bool called = false;
    if (f && f->procedure && f->call.ready && f->word_count <= DLL_MAX_WORDS) {
        uint64_t words[DLL_MAX_TYPES];
        float floats[DLL_MAX_TYPES];
        double doubles[DLL_MAX_TYPES];
        void* values[DLL_MAX_TYPES];
        bool ok = true;
        for (int32_t i = 0; i < f->type_count && ok; i++) {
            int32_t t = f->types[i];
            value_cell* c = i < n ? &ctx->stack_top[i] : nullptr;
            if (t == DLL_FLOAT) {
                floats[i] = c ? static_cast<float>(cell_to_double(ctx, *c)) : 0.0f;
                values[i] = &floats[i];
            } else if (t == DLL_DOUBLE) {
                doubles[i] = c ? cell_to_double(ctx, *c) : 0.0;
                values[i] = &doubles[i];
            } else {
                ok = argument_word(ctx, t, c, &words[i]);
                values[i] = &words[i];
            }
        }
        if (ok) {
            plat::foreign_call(&f->call, f->procedure, values, &raw);
            called = true;
        }
    }
    // The result is made while the arguments live: a text result may be one of them.
    value_cell result = NIL_CELL;
    if (rt != DLL_VOID) {
        if (called)
            result = result_cell(ctx, f, raw);
        else
            result = rt == DLL_FLOAT || rt == DLL_DOUBLE ? cell_from_double(ctx, 0.0) : cell_from_int32(0);
    }
    arg_drop(ctx, n);
    if (rt != DLL_VOID) vm_push(ctx, result);
}

void kw_dllload(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) dll_load(ctx, &ctx->stack_top[0], n > 1 ? ctx->stack_top[1] : NIL_CELL);
    arg_drop(ctx, n);
}

namespace {

// The function a library exports under the name, or under the name with "A" added.
void* find_procedure(const dll_object* d, value_cell name) {
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(name, &length);
    if (!d->module || !obj_live_of_kind(name, OBJ_STRING) || !bytes || length <= 0 ||
        std::memchr(bytes, 0, static_cast<size_t>(length)))
        return nullptr;
    char area[1024];
    if (length + 2 > static_cast<int32_t>(sizeof area)) return nullptr;
    std::memcpy(area, bytes, static_cast<size_t>(length));
    area[length] = 0;
    if (void* p = plat::library_symbol(d->module, area)) return p;
    area[length] = 'A';
    area[length + 1] = 0;
    return plat::library_symbol(d->module, area);
}

// Makes the label name call the function: a common value and an earlier label of the
// name go first.
void bind_label(uint32_t label, uint32_t function) {
    object_slot* s = obj_live_slot(label & CELL_INDEX_MASK);
    name_clear_common(s);
    name_clear_label(s);
    s->references++;
    s->flags |= SLOT_LABEL;
    s->label_or_common_hi = function;
    name_bindings_changed();
    array_changed();
}

}  // namespace

void kw_dllsetup(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell* a = ctx->stack_top;
    auto fail = [&] { arg_drop_push_zero(ctx, n); };
    if (n < 2) return fail();
    value_cell* held = dll_load(ctx, &a[0], NIL_CELL);
    uint32_t library = held ? held->hi : 0;
    dll_object* d = dll_record(library);
    if (!d || d->function_count >= DLL_MAX_FUNCTIONS) return fail();
    int32_t i = 1;
    int32_t return_type = type_code(a[i]);
    if (return_type != 0)
        i++;
    else
        return_type = DLL_VOID;
    if (i >= n) return arg_drop(ctx, n);
    if (!obj_live_of_kind(a[i], OBJ_STRING)) cell_store(&a[i], cell_to_string(ctx, a[i]));
    void* procedure = find_procedure(d, a[i]);
    int32_t label_at = i;
    if (i + 1 < n && type_code(a[i + 1]) == 0) label_at = ++i;
    i++;
    if (!procedure) return fail();
    string_lower_in_cell(ctx, &a[label_at]);
    if (!obj_live_of_kind(a[label_at], OBJ_STRING)) return fail();

    // The argument types.
    int32_t types[DLL_MAX_TYPES] = {};
    int32_t type_count = 0, word_count = 0;
    for (; i < n; i++) {
        int32_t t = type_code(a[i]);
        if (t == 0 || t == DLL_VOID || type_count >= DLL_MAX_TYPES) continue;
        types[type_count++] = t;
        word_count += t == DLL_LONGLONG || t == DLL_DOUBLE ? 2 : 1;
    }
    uint32_t h = obj_new(nullptr, sizeof(dllfunc_object), OBJ_DLLFUNC);
    d = dll_record(library);
    if (!h || !d) {
        if (h) cell_release(cell_ref(h));
        error_out_of_memory(ctx);
        return arg_drop(ctx, n);
    }
    dllfunc_object* f = dllfunc_record(h);
    f->procedure = procedure;
    f->return_type = return_type;
    f->type_count = type_count;
    f->word_count = word_count;
    f->library = d->self;
    f->self = h;
    std::memcpy(f->types, types, sizeof types);
    plat::ForeignType classes[DLL_MAX_TYPES];
    for (int32_t k = 0; k < type_count; k++) classes[k] = argument_class(types[k]);
    // A function that no call interface can be made for is never called: its calls give 0.
    plat::foreign_call_prepare(&f->call, result_class(return_type), classes, type_count);
    d->functions[d->function_count++] = h;  // the library's list holds the new reference
    f->label = a[label_at].hi;
    cell_addref(a[label_at]);
    bind_label(f->label, h);
    arg_drop(ctx, n);
    vm_push_int(ctx, 1);
}

void kw_dllp32(script_context* ctx) { arg_unframe(ctx); }

void library_calls_register() {
    obj_kind_register(OBJ_DLL, "DLL", dll_destroy);
    obj_kind_register(OBJ_DLLFUNC, "DLLFUNC", dllfunc_destroy);
    obj_table_on_free(table_freed);
    ctl_library_call_set(call_from_interpreter);
}
