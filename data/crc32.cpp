#include "data/crc32.h"

namespace {

struct crc_table_t {
    uint32_t v[256];
};

constexpr crc_table_t crc_table_make() {
    crc_table_t t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.v[i] = c;
    }
    return t;
}

// Built at compile time, so it is there before any first use and never changes.
constexpr crc_table_t crc_table = crc_table_make();

}  // namespace

uint32_t hash_crc32(const void* bytes, size_t length) {
    if (!bytes) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) c = crc_table.v[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
