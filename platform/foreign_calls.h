// Calls into functions of shared libraries by a signature known only at run time
// (stands in for pushing argument words and calling a DLL's exported procedure),
// through libffi, which is opened on the first prepared call.
#pragma once
#include <cstdint>

namespace plat {

// The classes of argument and result the C calling convention tells apart here:
// a 32-bit integer result, a 64-bit integer or pointer word, and the two IEEE
// floating-point widths.
enum class ForeignType : uint8_t { none, u32, word64, f32, f64 };

inline constexpr int FOREIGN_MAX_ARGS = 20;

// A call interface prepared once for one signature. It must stay where it was
// prepared (it points into itself); its storage needs no teardown.
struct ForeignCall {
    alignas(16) unsigned char cif[64];
    void* types[FOREIGN_MAX_ARGS];
    bool ready;
};

// Prepares a call interface for a result type (none: no result) and count argument
// types (none is not allowed there); false when libffi cannot be loaded or refuses
// the signature.
bool foreign_call_prepare(ForeignCall* call, ForeignType result, const ForeignType* args, int count);
// Calls fn through a prepared interface. args[i] points to argument i's value in
// its own type (uint64_t, float or double); the result goes to *result: a u32 result
// widened to 64 bits, a word64, or a float or double at its start.
void foreign_call(const ForeignCall* call, void* fn, void** args, uint64_t* result);

}  // namespace plat
