// The compiled-script file format ("LMSCRIPT", lengths, code words, name table) and
// its check, on bytes alone, so that it can be exercised without the engine.
#pragma once
#include <cstdint>

#include "engine/opcodes.h"

enum script_load_result {
    SCRIPT_LOADED = 0,
    SCRIPT_CANNOT_OPEN,
    SCRIPT_NOT_COMPILED,  // short header or wrong magic
    SCRIPT_MALFORMED,     // lengths, name operands or line words that do not fit
    SCRIPT_TOO_MANY_NAMES,  // names or their objects past what an operand can reach
};

// A code word's operand holds a name's number, and once linked its object's index, in
// 23 bits (bit 23 marks an immediate): programs with more names, or whose names land
// at higher object indices, cannot be run.
inline constexpr int64_t SCRIPT_NAMES_MAX = (int64_t{1} << 23) - 1;

inline constexpr int32_t SCRIPT_HEADER_BYTES = 20;

inline uint32_t script_read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t script_read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Checks a whole compiled script: the magic, L against N, K and the name lengths,
// every name operand within the name table, and a name before every source-line
// word up to the first END. SCRIPT_LOADED when the bytes can be linked.
script_load_result script_check(const uint8_t* bytes, int64_t length);
