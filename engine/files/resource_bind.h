// Binding an archive into a program file as its RCDATA resource "QZ", and adding
// other resources to a program that has a resource directory.
#pragma once
#include <cstdint>

// Writes a copy of the program file (native paths) with the archive bound in as
// its "QZ" resource and mode 0755. A resource directory the program already has
// is replaced: its other resources are kept, its "QZ" gives way to the new one.
// Returns null on success, else a message saying what failed.
const char* resource_bind(const char* program, const char* archive, const char* out);

// One resource for resource_put: its type, its number or (id 0) its name, its bytes.
struct resource_item {
    uint32_t type;
    uint32_t id;
    const char* name;  // at most RESOURCE_NAME_MAX - 1 bytes; null or empty with an id
    const uint8_t* bytes;
    uint64_t size;
};

// Whether the program file (a native path) has a resource directory of its own.
bool resource_file_has_directory(const char* program);
// Adds the resources to the directory of a program file that has one, each
// replacing the one of the same type and number or name; the rest are kept. The
// file is written whole beside itself and renamed over itself (mode 0755).
// Returns null on success, else a message saying what failed.
const char* resource_put(const char* program, const resource_item* items, uint32_t count);
