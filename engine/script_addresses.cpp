/*
 * Maps blocks of memory to 32-bit script addresses and back through one process-wide table. Adding
 * a block searches for a free range, starting after the last one handed out, and enters it in two
 * maps, one by address and one by pointer. Lookups in either direction find the nearest start at
 * or below the value given, then test the offset against the block's length. The table neither
 * copies nor frees the memory, so a block must be removed before its memory goes.
 */
#include "engine/script_addresses.h"

#include <cstdint>
#include <map>

namespace {

struct block {
    uint8_t* data;
    uint32_t length;
};

// The lowest and highest addresses handed out; 0 and small numbers never are.
constexpr uint64_t FIRST_ADDRESS = 0x10000000;
constexpr uint64_t END_ADDRESS = 0xFFFF0000;
// Every range starts on this boundary and leaves at least this much unused after it.
constexpr uint64_t GRANULE = 0x10000;

struct address_table {
    std::map<uint32_t, block> blocks;  // by start address
    // A pointer registered twice keeps only its latest address here, while both ranges stay in
    // blocks.
    std::map<uintptr_t, uint32_t> by_data;  // start address by first byte
    uint64_t next = FIRST_ADDRESS;     // where the search for a free range starts
};

address_table& table() {
    static address_table t;
    return t;
}

// Rounds up to whole granules and adds one more as the gap: lengths 1 and 0x10000 both take
// 0x20000, and 0x10001 takes 0x30000.
uint64_t span_of(uint64_t length) { return ((length + GRANULE - 1) / GRANULE + 1) * GRANULE; }

// The first free range of span bytes at or after from and below END_ADDRESS, or 0.
uint64_t find_gap(const address_table& t, uint64_t from, uint64_t span) {
    uint64_t candidate = from;
    auto it = t.blocks.upper_bound(static_cast<uint32_t>(from));
    // The block that starts at or below from may reach past it, so the search begins no earlier
    // than the end of its span.
    if (it != t.blocks.begin()) {
        auto prev = std::prev(it);
        uint64_t prev_end = prev->first + span_of(prev->second.length);
        if (prev_end > candidate) candidate = prev_end;
    }
    for (;; ++it) {
        uint64_t limit = it == t.blocks.end() ? END_ADDRESS : it->first;
        if (candidate + span <= limit) return candidate;
        if (it == t.blocks.end()) return 0;
        uint64_t end = it->first + span_of(it->second.length);
        if (end > candidate) candidate = end;
    }
}

}  // namespace

uint32_t script_address_add(void* data, uint32_t length) {
    if (!data || length == 0) return 0;
    address_table& t = table();
    uint64_t span = span_of(length);
    uint64_t start = find_gap(t, t.next, span);
    // Nothing free from next upward: a second search from the bottom finds ranges given up since.
    if (start == 0) start = find_gap(t, FIRST_ADDRESS, span);
    if (start == 0) return 0;
    t.blocks.emplace(static_cast<uint32_t>(start), block{static_cast<uint8_t*>(data), length});
    t.by_data[reinterpret_cast<uintptr_t>(data)] = static_cast<uint32_t>(start);
    t.next = start + span;
    if (t.next >= END_ADDRESS) t.next = FIRST_ADDRESS;
    return static_cast<uint32_t>(start);
}

void script_address_remove(uint32_t address) {
    address_table& t = table();
    auto it = t.blocks.find(address);
    if (it == t.blocks.end()) return;
    auto d = t.by_data.find(reinterpret_cast<uintptr_t>(it->second.data));
    // The entry may belong to a later registration of the same pointer, which has to keep it.
    if (d != t.by_data.end() && d->second == address) t.by_data.erase(d);
    t.blocks.erase(it);
}

uint32_t script_address_of(const void* p) {
    const address_table& t = table();
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    auto it = t.by_data.upper_bound(at);
    if (!p || it == t.by_data.begin()) return 0;
    --it;
    auto b = t.blocks.find(it->second);
    if (b == t.blocks.end() || at - it->first >= b->second.length) return 0;
    return it->second + static_cast<uint32_t>(at - it->first);
}

uint8_t* script_address_at(uint32_t address, uint32_t* room) {
    const address_table& t = table();
    auto it = t.blocks.upper_bound(address);
    if (it == t.blocks.begin()) return nullptr;
    --it;
    uint64_t offset = address - it->first;
    // An address just past the last byte is refused here, though script_address_resolve accepts it
    // for a length of 0.
    if (offset >= it->second.length) return nullptr;
    if (room) *room = static_cast<uint32_t>(it->second.length - offset);
    return it->second.data + offset;
}

uint8_t* script_address_resolve(uint32_t address, uint64_t length) {
    const address_table& t = table();
    auto it = t.blocks.upper_bound(address);
    if (it == t.blocks.begin()) return nullptr;
    --it;
    uint64_t offset = address - it->first;
    uint64_t size = it->second.length;
    // Comparing with size - offset, instead of adding offset and length, cannot overflow for a
    // huge length.
    if (offset > size || length > size - offset) return nullptr;
    if (length > 0 && offset == size) return nullptr;
    return it->second.data + offset;
}

int32_t script_address_count() { return static_cast<int32_t>(table().blocks.size()); }
