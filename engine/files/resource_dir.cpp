/*
 * Converts the resource directory at the end of a file between bytes and structs, assembling
 * integers byte by byte so the host's byte order does not matter. A caller reads the trailer
 * first, because its bounds are what each entry is then checked against. The readers fill their
 * output only after every check has passed.
 */
#include "engine/files/resource_dir.h"

#include <cstring>

#include "platform/text_case.h"

namespace {

uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool resource_trailer_read(const uint8_t* bytes, uint64_t file_size, resource_trailer* out) {
    if (!bytes || !out || file_size < RESOURCE_TRAILER_SIZE) return false;
    if (std::memcmp(bytes, RESOURCE_MAGIC, sizeof RESOURCE_MAGIC) != 0) return false;
    resource_trailer t{get64(bytes + 8), get64(bytes + 16), get32(bytes + 24)};
    if (get32(bytes + 28) != 0 || t.count > RESOURCE_MAX_ENTRIES) return false;
    uint64_t end = file_size - RESOURCE_TRAILER_SIZE;
    if (t.entries_offset > end || t.program_size > t.entries_offset) return false;
    // In a 1000-byte file with 2 entries, end is 968 and entries_offset must be 840, leaving
    // exactly 128 bytes.
    if (end - t.entries_offset != uint64_t{t.count} * RESOURCE_ENTRY_SIZE) return false;
    *out = t;
    return true;
}

void resource_trailer_write(uint8_t* bytes, const resource_trailer& t) {
    std::memcpy(bytes, RESOURCE_MAGIC, sizeof RESOURCE_MAGIC);
    put64(bytes + 8, t.program_size);
    put64(bytes + 16, t.entries_offset);
    put32(bytes + 24, t.count);
    put32(bytes + 28, 0);
}

bool resource_entry_read(const uint8_t* bytes, const resource_trailer& t, resource_entry* out) {
    if (!bytes || !out) return false;
    resource_entry e{};
    e.type = get32(bytes);
    e.id = get32(bytes + 4);
    e.offset = get64(bytes + 8);
    e.size = get64(bytes + 16);
    std::memcpy(e.name, bytes + 24, RESOURCE_NAME_MAX);
    // A name that fills all 40 bytes is refused, so an accepted one can be used as a C string.
    if (e.name[RESOURCE_NAME_MAX - 1] != 0) return false;
    // Comparing size with the space left, instead of adding it to offset, keeps a huge size from
    // wrapping past the check.
    if (e.offset < t.program_size || e.offset > t.entries_offset || e.size > t.entries_offset - e.offset)
        return false;
    *out = e;
    return true;
}

void resource_entry_write(uint8_t* bytes, const resource_entry& e) {
    put32(bytes, e.type);
    put32(bytes + 4, e.id);
    put64(bytes + 8, e.offset);
    put64(bytes + 16, e.size);
    // Clearing the field supplies the padding, and copying at most 39 bytes keeps the last one 0,
    // as resource_entry_read demands.
    std::memset(bytes + 24, 0, RESOURCE_NAME_MAX);
    size_t n = strnlen(e.name, RESOURCE_NAME_MAX - 1);
    std::memcpy(bytes + 24, e.name, n);
}

bool resource_entry_is(const resource_entry& e, uint32_t type, const char* name) {
    if (e.type != type || e.id != 0 || !name) return false;
    size_t i = 0;
    for (; i < RESOURCE_NAME_MAX && e.name[i]; i++) {
        if (plat::char_lower(static_cast<uint8_t>(e.name[i])) != plat::char_lower(static_cast<uint8_t>(name[i])))
            return false;
    }
    // Both names must end together: an entry "LOGO" does not match "LOGOS".
    return i < RESOURCE_NAME_MAX && name[i] == 0;
}
