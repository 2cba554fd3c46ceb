// CRC-32 of a byte string.
#pragma once
#include <cstddef>
#include <cstdint>

// The standard reflected CRC-32 (polynomial 0xEDB88320, register preset to all
// ones, inverted at the end), computed by zlib.
// A null pointer gives 0.
uint32_t hash_crc32(const void* bytes, size_t length);
