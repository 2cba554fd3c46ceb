// Memory buffers (kind MEMBUF): a block of raw bytes with up to 16 dimensions,
// its storage held in a MEMDATA object.
#pragma once
#include <cstdint>

#include "engine/object_table.h"
#include "engine/value_cell.h"

struct script_context;

inline constexpr int32_t MEMBUF_MAX_DIMS = 16;
// The size is a signed 32-bit count; the storage object needs a little more.
inline constexpr int64_t MEMBUF_MAX_SIZE = INT32_MAX - 8;

struct membuf_object {
    uint32_t address;  // script address of the first byte; 0 while the buffer is empty
    uint8_t* data;     // first byte of the storage; null while the buffer is empty
    uint32_t self;     // own handle word
    uint32_t storage;  // MEMDATA handle word, held; counts only while data is set
    int32_t size;      // bytes
    int32_t dim_count; // 1 to 16
    int32_t dims[MEMBUF_MAX_DIMS];  // dims[0] follows from the size
};

inline membuf_object* membuf_record(value_cell c) { return obj_record<membuf_object>(c, OBJ_MEMBUF); }

// A new empty buffer: no storage, size 0, one dimension of 0.
value_cell membuf_new();
// Sets the size of the buffer the cell refers to; new bytes are zero, and the
// storage gets a script address of its own (engine/script_addresses.h). Returns
// false, changing nothing, for a cell that is no live buffer, a size that is
// negative or past MEMBUF_MAX_SIZE, or storage that cannot be had.
bool membuf_resize(value_cell cell, int64_t size);
// The MEMBUF destructor, run by the object table.
void membuf_destroy(uint32_t handle);

// Registers the MEMBUF and MEMDATA kinds.
void membuf_register();
