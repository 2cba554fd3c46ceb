/*
 * Lets a script read, write, fill, copy and scan memory by numeric address. Addresses are cut to
 * 32 bits and passed with a byte count to script_address_resolve, and memory is touched only
 * through the pointer it returns; null means the access is skipped or the loop ends. The element
 * getters overwrite their arguments with the results, the setters drop theirs and return nothing,
 * and the scans push one index. Fixed-width elements share get_elements, set_elements and scan,
 * which the short keywords at the end call with a width in bytes.
 */
#include "data/memory_access.h"

#include <cstring>
#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/script_addresses.h"

namespace {

// An address or count argument: its low 32 bits.
uint32_t arg_u32(script_context* ctx, value_cell c) {
    // An integer cell is read at full width before the cut, so -1 and 4294967295 both give
    // 0xFFFFFFFF.
    return static_cast<uint32_t>(cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c));
}
// A count of 0x80000000 or more turns negative here, so callers must test the sign before widening
// it to a size.
int32_t arg_i32(script_context* ctx, value_cell c) { return static_cast<int32_t>(arg_u32(ctx, c)); }

// Little-endian element of 1 to 4 bytes.
uint32_t load_le(const uint8_t* p, int width) {
    // Works from the highest byte down: bytes 34 12 (hex) with width 2 give 0x12, then 0x1234.
    // Reading by bytes means the address needs no alignment.
    uint32_t v = 0;
    for (int k = width - 1; k >= 0; k--) v = (v << 8) | p[k];
    return v;
}
void store_le(uint8_t* p, uint32_t v, int width) {
    // Bits above the width are dropped, so 300 stored as one byte becomes 44.
    for (int k = 0; k < width; k++) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// memgetbyte, memgetword, memgetlong: each argument replaced by the element at it.
void get_elements(script_context* ctx, int width) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        value_cell* arg = &ctx->stack_top[i];
        const uint8_t* p = script_address_resolve(arg_u32(ctx, *arg), static_cast<uint64_t>(width));
        // Elements are unsigned: four FF bytes read as 4294967295, not -1. An address that cannot
        // be read gives 0, just like a stored zero.
        cell_store(arg, cell_from_int64(p ? static_cast<int64_t>(load_le(p, width)) : 0));
    }
}

// memsetbyte, memsetword, memsetlong, memsetfloat: the values written one after
// another from the first argument's address; the first that cannot be written ends it.
void set_elements(script_context* ctx, int width, bool as_double) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        uint32_t address = arg_u32(ctx, ctx->stack_top[0]);
        for (int32_t i = 1; i < n; i++) {
            // Each element is resolved on its own, so those written before a failure stay written.
            // With width 2 and address 100, three values go to 100, 102 and 104.
            uint8_t* p = script_address_resolve(address, static_cast<uint64_t>(width));
            if (!p) break;
            value_cell v = ctx->stack_top[i];
            if (as_double) {
                double x = cell_to_double(ctx, v);
                // Copies a whole double whatever the width says, so as_double must come with a
                // width of 8.
                std::memcpy(p, &x, sizeof x);
            } else {
                store_le(p, static_cast<uint32_t>(cell_to_int(ctx, v)), width);
            }
            address += static_cast<uint32_t>(width);
        }
    }
    arg_drop(ctx, n);
}

// The scans: ignored, address, value, count [, step] [, start]. The element at each
// position is compared until one stops the scan (equal, or different for the "not"
// members), the count is reached, or the element would leave its block.
void scan(script_context* ctx, int width, bool stop_on_difference) {
    int32_t n = arg_unframe(ctx);
    value_cell* a = ctx->stack_top;
    uint32_t address = n > 1 ? arg_u32(ctx, a[1]) : 0;
    uint32_t sought = n > 2 ? arg_u32(ctx, a[2]) : 0;
    int32_t count = n > 3 ? arg_i32(ctx, a[3]) : 0;
    int32_t step = n > 4 ? arg_i32(ctx, a[4]) : 0;
    int32_t start = n > 5 ? arg_i32(ctx, a[5]) : 0;
    // A step left out or given as 0 means adjacent elements; a negative step scans towards lower
    // addresses, through the unsigned wrap of the additions below.
    if (step == 0) step = width;
    // Bytes and words compare with the value's low bits; 3-byte elements with all
    // 32, so a value of 2^24 or more never matches one.
    if (width == 1) sought &= 0xFFu;
    if (width == 2) sought &= 0xFFFFu;
    int32_t i = start;
    // The start is counted in steps, not bytes: address 1000, start 2 and step 4 begin at 1008.
    uint32_t position = address + static_cast<uint32_t>(start) * static_cast<uint32_t>(step);
    while (i < count) {
        const uint8_t* p = script_address_resolve(position, static_cast<uint64_t>(width));
        if (!p) break;
        bool equal = load_le(p, width) == sought;
        // For bytes 5 5 7 and count 3, a scan for 7 and a "not" scan for 5 both stop at index 2.
        if (equal != stop_on_difference) break;
        position += static_cast<uint32_t>(step);
        i++;
    }
    arg_drop(ctx, n);
    // The index counts from the address, not from the start position. A scan that runs out gives
    // the count, or the start when that was already past it; an unreadable element gives its own
    // index.
    vm_push_int(ctx, i);
}

}  // namespace

void kw_memgetbyte(script_context* ctx) { get_elements(ctx, 1); }
void kw_memgetword(script_context* ctx) { get_elements(ctx, 2); }
void kw_memgetlong(script_context* ctx) { get_elements(ctx, 4); }

// Reads 8-byte doubles, the same size memsetfloat writes.
void kw_memgetfloat(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        value_cell* arg = &ctx->stack_top[i];
        double x = 0.0;
        if (const uint8_t* p = script_address_resolve(arg_u32(ctx, *arg), sizeof x)) std::memcpy(&x, p, sizeof x);
        cell_store(arg, cell_from_double(ctx, x));
    }
}

void kw_memgetbytes(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell result = NIL_CELL;
    if (n >= 2) {
        int32_t length = arg_i32(ctx, ctx->stack_top[1]);
        // A negative length leaves the result nil, whereas memgetstring makes an empty text of it
        // when the address is readable.
        if (length >= 0) {
            if (const uint8_t* p = script_address_resolve(arg_u32(ctx, ctx->stack_top[0]), static_cast<uint64_t>(length)))
                result = text_cell(ctx, p, length);
        }
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

void kw_memgetstring(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // One text per pair of address and length; a last address without a length
    // gives nil.
    std::vector<value_cell> results;
    results.reserve(static_cast<size_t>((n + 1) / 2));
    for (int32_t i = 0; i < n; i += 2) {
        value_cell r = NIL_CELL;
        if (i + 1 < n) {
            int32_t length = arg_i32(ctx, ctx->stack_top[i + 1]);
            // Lengths of 0 and below still probe one byte, so a bad address gives nil and not an
            // empty text.
            uint64_t probe = length > 1 ? static_cast<uint64_t>(length) : 1;
            if (const uint8_t* p = script_address_resolve(arg_u32(ctx, ctx->stack_top[i]), probe))
                r = text_cell(ctx, p, length > 0 ? length : 0);
        }
        results.push_back(r);
    }
    arg_drop(ctx, n);
    // Pushed last to first, so that the first pair's text ends up at stack_top[0], where the first
    // argument was.
    for (auto it = results.rbegin(); it != results.rend(); ++it) vm_push(ctx, *it);
}

void kw_memset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return;  // the arguments stay as the call's values
    value_cell* a = ctx->stack_top;
    int32_t count = arg_i32(ctx, a[1]);
    // Only the low byte of the fill value is used, and it is 0 when left out.
    uint8_t fill = n > 2 ? static_cast<uint8_t>(arg_u32(ctx, a[2])) : 0;
    if (count > 0) {
        if (uint8_t* p = script_address_resolve(arg_u32(ctx, a[0]), static_cast<uint64_t>(count)))
            std::memset(p, fill, static_cast<size_t>(count));
    }
    arg_drop(ctx, n);
}

void kw_memsetbyte(script_context* ctx) { set_elements(ctx, 1, false); }
void kw_memsetword(script_context* ctx) { set_elements(ctx, 2, false); }
void kw_memsetlong(script_context* ctx) { set_elements(ctx, 4, false); }
void kw_memsetfloat(script_context* ctx) { set_elements(ctx, 8, true); }

void kw_memsetbytes(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        uint32_t address = arg_u32(ctx, ctx->stack_top[0]);
        for (int32_t i = 1; i < n; i++) {
            value_cell* arg = &ctx->stack_top[i];
            cell_store(arg, cell_to_string(ctx, *arg));
            int32_t length = 0;
            const uint8_t* bytes = obj_bytes(*arg, &length);
            if (bytes && length > 0) {
                if (uint8_t* p = script_address_resolve(address, static_cast<uint64_t>(length)))
                    std::memcpy(p, bytes, static_cast<size_t>(length));
            }
            // The address moves on even when a text could not be written, so later texts keep
            // their places: after "ab" at 100, the next goes to 102. No closing zero is added.
            if (length > 0) address += static_cast<uint32_t>(length);
        }
    }
    arg_drop(ctx, n);
}

void kw_memmove(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 3) return;  // the arguments stay as the call's values
    value_cell* a = ctx->stack_top;
    int32_t count = arg_i32(ctx, a[2]);
    if (count > 0) {
        // The source comes first in the arguments, then the target. Both ranges must resolve in
        // full before a byte moves, and they may overlap.
        const uint8_t* from = script_address_resolve(arg_u32(ctx, a[0]), static_cast<uint64_t>(count));
        uint8_t* to = script_address_resolve(arg_u32(ctx, a[1]), static_cast<uint64_t>(count));
        if (from && to) std::memmove(to, from, static_cast<size_t>(count));
    }
    arg_drop(ctx, n);
}

// The flag is what tells each pair apart: false stops at the first equal element, true at the
// first different one.
void kw_memscanbyte(script_context* ctx) { scan(ctx, 1, false); }
void kw_memscanbytenot(script_context* ctx) { scan(ctx, 1, true); }
void kw_memscanword(script_context* ctx) { scan(ctx, 2, false); }
void kw_memscanwordnot(script_context* ctx) { scan(ctx, 2, true); }
void kw_memscan3byte(script_context* ctx) { scan(ctx, 3, false); }
void kw_memscan3bytenot(script_context* ctx) { scan(ctx, 3, true); }
void kw_memscanlong(script_context* ctx) { scan(ctx, 4, false); }
void kw_memscanlongnot(script_context* ctx) { scan(ctx, 4, true); }
