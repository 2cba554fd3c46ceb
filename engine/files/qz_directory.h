// The directory of a QZ archive, read from any byte source. Kept free of the
// object table so that it can be exercised on raw bytes alone.
//
// Archive layout (little-endian, offsets from the start of the archive):
//   0: u16 D, the size of the directory entries that follow; 2: D bytes of entries.
// Entry: u32 member offset, then a NUL-terminated name padded with zeros to at
// least 13 bytes; it takes 4 + max(13, L + 1) bytes. An empty name with a
// non-zero offset chains a further directory of the same layout, whose names
// join this one at that point; an empty name with offset 0 is filler.
#pragma once
#include <cstdint>

// Reads up to n bytes at an absolute offset of the archive; returns the count read.
using qz_read_fn = uint32_t (*)(void* source, uint64_t offset, uint8_t* buffer, uint32_t n);
// Called for each named entry in directory order, chained directories included.
// The name has `length` bytes (1 or more) and no terminator; it is only valid
// during the call.
using qz_visit_fn = void (*)(void* user, const uint8_t* name, int32_t length, uint32_t member_offset);

// Limits that keep a damaged or hostile directory from running on: chained
// directories nested deeper than this are not followed, no more directories
// than this are read in one walk, and a directory offset already read in this
// walk is not read again (a chain that points back at itself ends there).
inline constexpr int32_t QZ_DIRECTORY_MAX_DEPTH = 64;
inline constexpr int32_t QZ_DIRECTORY_MAX_READS = 1024;

// Walks the directory at `offset` and every directory it chains. An entry
// whose offset field or name runs past the end of its directory ends that
// directory. Returns the number of directories read.
int32_t qz_walk_directory(qz_read_fn read, void* source, uint32_t offset, qz_visit_fn visit, void* user);
