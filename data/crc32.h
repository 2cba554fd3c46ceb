// CRC-32 of a byte string.
#pragma once
#include <cstddef>
#include <cstdint>

// The standard reflected CRC-32 (polynomial 0xEDB88320, register preset to all
// ones, inverted at the end), computed by zlib.
// A null pointer gives 0.
uint32_t hash_crc32(const void* bytes, size_t length);
// The CRC-32 continued over more bytes: the running value enters and leaves in its
// final form, so the value after A then B is the CRC-32 of A followed by B. No bytes
// (or a null pointer) leave it unchanged; 0 is the CRC-32 of no bytes.
uint32_t hash_crc32_update(uint32_t running, const void* bytes, size_t length);
