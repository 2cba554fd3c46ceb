/*
 * Calls functions whose signature is known only at run time, through a libffi loaded on demand.
 * foreign_call_prepare turns the argument and result types into a call interface stored inside the
 * ForeignCall, and foreign_call then uses it for any number of calls. Both get the library's entry
 * points from one shared table, and without it prepare returns false and a call leaves the result
 * 0.
 */
#include "platform/foreign_calls.h"

#include <ffi.h>

#include "platform/library_symbols.h"

namespace plat {

namespace {

static_assert(sizeof(ffi_cif) <= sizeof(ForeignCall::cif), "a call interface fits its storage");
static_assert(alignof(ffi_cif) <= 16);
// libffi widens an integer result to a whole ffi_arg, so even a u32 result writes all 8 bytes of
// the caller's uint64_t.
static_assert(sizeof(ffi_arg) == sizeof(uint64_t));

struct FfiApi {
    decltype(&::ffi_prep_cif) prep_cif;
    decltype(&::ffi_call) call;
    ffi_type* void_type;
    ffi_type* u32;
    ffi_type* u64;
    ffi_type* f32;
    ffi_type* f64;
};

// Loaded on the first prepared call (script thread only); null when libffi is missing.
const FfiApi* ffi_api() {
    static FfiApi api;
    // A failed load is remembered too, so later calls return null without trying again.
    static int state = 0;  // 0 not tried, 1 loaded, -1 missing
    if (state == 0) {
        void* lib = library_open("libffi.so.8");
        bool ok = lib != nullptr;
        ok = ok && library_take(lib, "ffi_prep_cif", &api.prep_cif);
        ok = ok && library_take(lib, "ffi_call", &api.call);
        ok = ok && (api.void_type = static_cast<ffi_type*>(library_symbol(lib, "ffi_type_void")));
        ok = ok && (api.u32 = static_cast<ffi_type*>(library_symbol(lib, "ffi_type_uint32")));
        ok = ok && (api.u64 = static_cast<ffi_type*>(library_symbol(lib, "ffi_type_uint64")));
        ok = ok && (api.f32 = static_cast<ffi_type*>(library_symbol(lib, "ffi_type_float")));
        ok = ok && (api.f64 = static_cast<ffi_type*>(library_symbol(lib, "ffi_type_double")));
        state = ok ? 1 : -1;
    }
    return state == 1 ? &api : nullptr;
}

ffi_type* type_of(const FfiApi* api, ForeignType t) {
    switch (t) {
    case ForeignType::u32: return api->u32;
    case ForeignType::word64: return api->u64;
    case ForeignType::f32: return api->f32;
    case ForeignType::f64: return api->f64;
    case ForeignType::none: break;
    }
    return api->void_type;
}

}  // namespace

bool foreign_call_prepare(ForeignCall* call, ForeignType result, const ForeignType* args, int count) {
    call->ready = false;
    const FfiApi* api = ffi_api();
    if (!api || count < 0 || count > FOREIGN_MAX_ARGS) return false;
    // The prepared interface keeps a pointer to this array, so the ForeignCall must stay at its
    // address: a copy would still point into the original's types.
    ffi_type** types = reinterpret_cast<ffi_type**>(call->types);
    for (int i = 0; i < count; i++) {
        // none means void, which is valid only as a result.
        if (args[i] == ForeignType::none) return false;
        types[i] = type_of(api, args[i]);
    }
    auto* cif = reinterpret_cast<ffi_cif*>(call->cif);
    if (api->prep_cif(cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count), type_of(api, result), types) != FFI_OK)
        return false;
    call->ready = true;
    return true;
}

void foreign_call(const ForeignCall* call, void* fn, void** args, uint64_t* result) {
    *result = 0;
    const FfiApi* api = ffi_api();
    if (!call->ready || !api || !fn) return;
    auto* cif = const_cast<ffi_cif*>(reinterpret_cast<const ffi_cif*>(call->cif));
    api->call(cif, reinterpret_cast<void (*)()>(fn), result, args);
}

}  // namespace plat
