/*
 * Computes CRC-32 through zlib; the one-shot form is a running update started from 0.
 */
#include "data/crc32.h"

#include <zlib.h>

uint32_t hash_crc32_update(uint32_t running, const void* bytes, size_t length) {
    if (!bytes) return running;
    uLong c = running;
    const auto* p = static_cast<const Bytef*>(bytes);
    // zlib takes at most a uInt at a time.
    while (length > 0) {
        // For example, 0x50000000 bytes go in as 0x40000000, then 0x10000000.
        uInt n = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        c = crc32(c, p, n);
        p += n;
        length -= n;
    }
    return static_cast<uint32_t>(c);
}

uint32_t hash_crc32(const void* bytes, size_t length) { return hash_crc32_update(0, bytes, length); }
