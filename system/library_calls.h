// Calls into functions of shared libraries: `dllload` loads a library into a global
// variable, `dllsetup` binds one of its functions to a name with declared result and
// argument types, and a call of that name reaches the function (the interpreter's
// `_call` hands it to dll_call_function before it tries labels and keywords).
//
// The program is 64-bit and scripts see 32-bit numbers: every integer type passes the
// low 32 bits of its value; a memory buffer gives its storage's real address; address
// types (farptr, unistring, handle, hwnd) pass the memory a script address stands
// for. A pointer a function returns reads as its script address when it lies in a
// block of ours; a text result that is not ours is copied into a block of the
// function's own; any other pointer becomes a handle number that passes back as
// that pointer and that the memory keywords never read.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "platform/foreign_calls.h"

struct script_context;

inline constexpr int32_t DLL_MAX_FUNCTIONS = 1024;
inline constexpr int32_t DLL_MAX_TYPES = 20;
inline constexpr int32_t DLL_MAX_WORDS = 16;

// Type codes: each word's 1-based position among the type words.
enum dll_type : int32_t {
    DLL_BYTE = 1,
    DLL_CHAR,
    DLL_UINT,
    DLL_WORD,
    DLL_INT,
    DLL_SHORT,
    DLL_BOOL,
    DLL_ULONG,
    DLL_DWORD,
    DLL_LONG,
    DLL_LONGLONG,
    DLL_FLOAT,
    DLL_DOUBLE,
    DLL_RGB,
    DLL_VOID,
    DLL_HANDLE,
    DLL_HWND,
    DLL_FARPTR,
    DLL_STRING,
    DLL_FARSTRING,
    DLL_FS,
    DLL_UNISTRING,
    DLL_TYPE_COUNT = DLL_UNISTRING,
};

// A loaded library (kind DLL).
struct dll_object {
    uint64_t module_number;  // what the library reads as a number: 0 when loading failed
    void* module;            // the library; null when loading failed
    uint32_t self;           // own handle word
    int32_t function_count;
    uint32_t functions[DLL_MAX_FUNCTIONS];  // DLLFUNC handle words in binding order, each held
};

// A bound function (kind DLLFUNC).
struct dllfunc_object {
    void* procedure;
    int32_t return_type;  // DLL_VOID when none was given
    int32_t type_count;
    int32_t word_count;   // 32-bit words the declared arguments take
    uint32_t library;     // the DLL it was bound through (not held: the DLL holds this)
    uint32_t label;       // the lower-case name calls reach it by, held
    uint32_t self;
    int32_t types[DLL_MAX_TYPES];
    // The copy of the last text result that was not memory of ours, and its address.
    uint8_t* result_text;
    uint32_t result_text_address;
    plat::ForeignCall call;  // prepared once, when bound
};

bool dll_is_object(uint32_t handle);
bool obj_is_dllfunc(uint32_t handle);

// The variable that holds the library's DLL object, the library loaded when no
// variable holds it yet (the file argument is made a text in place); null for a
// missing or nil file without a variable name. `name` is nil when not given.
value_cell* dll_load(script_context* ctx, value_cell* file, value_cell name);
// Runs a bound function with the arguments above the innermost frame: removes them
// and the frame, pushes the result by the return type (nothing for void).
void dll_call_function(script_context* ctx, dllfunc_object* f);

void kw_dllload(script_context* ctx);
void kw_dllsetup(script_context* ctx);
void kw_dllp32(script_context* ctx);

// Registers the DLL and DLLFUNC kinds and the interpreter's way into bound functions.
void library_calls_register();
