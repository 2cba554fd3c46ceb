// Value cells (the 8-byte values every script handles) and code words (the 32-bit
// words of compiled scripts): bit layouts, packing of doubles, frame markers.
#pragma once
#include <cstdint>

struct script_context;

struct value_cell {
    uint32_t lo;
    uint32_t hi;
};

using code_word = uint32_t;

inline constexpr uint32_t CELL_TAG_MASK = 0xC0000000u;
inline constexpr uint32_t CELL_TAG_REF = 0x40000000u;
inline constexpr uint32_t CELL_TAG_DOUBLE = 0x80000000u;
inline constexpr uint32_t CELL_TAG_NEG = 0xC0000000u;
inline constexpr uint32_t CELL_MARKER_HI = 0x80FFFFFFu;
inline constexpr uint32_t CELL_INDEX_MASK = 0x00FFFFFFu;
inline constexpr uint32_t NIL_HANDLE = 0x40000000u;
inline constexpr value_cell NIL_CELL = {0, NIL_HANDLE};
inline constexpr code_word END_WORD = 0x40000000u;

// The two integer tags, 00 and 11, are the ones whose top two bits agree: adding
// 01 to the tag leaves the top bit clear for them alone.
static_assert(CELL_TAG_MASK == 0xC0000000u && CELL_TAG_NEG == CELL_TAG_MASK);
inline constexpr bool cell_is_int(value_cell c) { return ((c.hi + 0x40000000u) & 0x80000000u) == 0; }
inline constexpr bool cell_is_ref(value_cell c) { return (c.hi & CELL_TAG_MASK) == CELL_TAG_REF; }
inline constexpr bool cell_is_marker(value_cell c) { return c.hi == CELL_MARKER_HI; }
inline constexpr bool cell_is_double(value_cell c) {
    return (c.hi & CELL_TAG_MASK) == CELL_TAG_DOUBLE && c.hi != CELL_MARKER_HI;
}
inline constexpr bool cell_is_nil(value_cell c) { return c.hi == NIL_HANDLE && c.lo == 0; }
inline constexpr uint32_t cell_index(value_cell c) { return c.hi & CELL_INDEX_MASK; }
inline constexpr bool cells_equal(value_cell a, value_cell b) { return a.lo == b.lo && a.hi == b.hi; }

inline constexpr value_cell cell_ref(uint32_t handle_word) { return {0, handle_word}; }
inline constexpr value_cell cell_ref_index(uint32_t index) {
    return {0, CELL_TAG_REF | (index & CELL_INDEX_MASK)};
}

// The 64-bit value of an integer cell.
inline constexpr int64_t cell_int64(value_cell c) {
    return static_cast<int64_t>((static_cast<uint64_t>(c.hi) << 32) | c.lo);
}

// An integer cell from any 64-bit result: keeps the sign and the low 62 bits, so
// integer arithmetic wraps without ever turning into another tag.
inline constexpr value_cell cell_from_int64(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    uint32_t hi = static_cast<uint32_t>(u >> 32);
    hi = v < 0 ? (hi | CELL_TAG_NEG) : (hi & ~CELL_TAG_MASK);
    return {static_cast<uint32_t>(u), hi};
}
inline constexpr value_cell cell_from_int32(int32_t v) {
    return {static_cast<uint32_t>(v), v < 0 ? 0xFFFFFFFFu : 0u};
}

// A packed double, first rounded to `round_decimals` decimals when that is not 0.
// engine/context.h has cell_from_double, which rounds as the context's var_floatround says.
value_cell cell_pack_double(double x, int32_t round_decimals);
double cell_unpack_double(value_cell c);

float cell_word_to_float(code_word w);
code_word cell_word_from_float(float x);
// The cell of an integer or reference code word (a float word: engine/context.h's
// cell_from_word, which packs it for a context).
inline constexpr value_cell cell_from_literal_word(code_word w) {
    switch (w & CELL_TAG_MASK) {
    case 0: return {w, 0};
    case CELL_TAG_NEG: return {w, 0xFFFFFFFFu};
    default: return {0, w};
    }
}

// cell_addref and cell_release are inline in engine/object_table.h, beside the slots
// they count.
