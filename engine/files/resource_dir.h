// The program's resources: a directory of our own appended to the executable
// file (or to any module file), read back through the file itself.
//
// Layout, all integers little-endian:
//   [program image][resource bytes ...][entries][trailer]
// Trailer, the last RESOURCE_TRAILER_SIZE bytes of the file:
//   0  8  magic "LMRSRC\0\1"
//   8  8  program size: where the appended part starts (the image before it is untouched)
//  16  8  entries offset
//  24  4  entry count
//  28  4  reserved, 0
// Entry, RESOURCE_ENTRY_SIZE bytes each, back to back at the entries offset:
//   0  4  type: the resource type number (10 RCDATA; 3 ICON and 14 GROUPICON for icons)
//   4  4  numeric name (an id, as icons use), 0 when the name is the text below
//   8  8  offset of the resource bytes from the start of the file
//  16  8  size of the resource bytes
//  24 40  name text, NUL-padded (at most 39 bytes); compared without regard to case
// The entries end exactly where the trailer starts, and every resource lies
// between the program size and the entries offset.
#pragma once
#include <cstdint>

inline constexpr uint32_t RESOURCE_TRAILER_SIZE = 32;
inline constexpr uint32_t RESOURCE_ENTRY_SIZE = 64;
inline constexpr uint32_t RESOURCE_NAME_MAX = 40;  // bytes of the name field, terminator included
inline constexpr uint32_t RESOURCE_MAX_ENTRIES = 4096;
inline constexpr uint8_t RESOURCE_MAGIC[8] = {'L', 'M', 'R', 'S', 'R', 'C', 0, 1};

inline constexpr uint32_t RESOURCE_TYPE_ICON = 3;
inline constexpr uint32_t RESOURCE_TYPE_RCDATA = 10;
inline constexpr uint32_t RESOURCE_TYPE_GROUPICON = 14;

struct resource_trailer {
    uint64_t program_size;
    uint64_t entries_offset;
    uint32_t count;
};

struct resource_entry {
    uint32_t type;
    uint32_t id;
    uint64_t offset;
    uint64_t size;
    char name[RESOURCE_NAME_MAX];  // always NUL-terminated
};

// Reads the trailer from the last RESOURCE_TRAILER_SIZE bytes of a file of
// `file_size` bytes; false when they are no valid trailer.
bool resource_trailer_read(const uint8_t* bytes, uint64_t file_size, resource_trailer* out);
void resource_trailer_write(uint8_t* bytes, const resource_trailer& t);
// Reads one entry; false when it is malformed or its bytes lie outside the
// resource area the trailer gives.
bool resource_entry_read(const uint8_t* bytes, const resource_trailer& t, resource_entry* out);
void resource_entry_write(uint8_t* bytes, const resource_entry& e);
// Whether the entry is the resource of that type and name (a text name,
// compared without regard to case).
bool resource_entry_is(const resource_entry& e, uint32_t type, const char* name);
