// Script addresses: the 32-bit numbers under which scripts see blocks of the
// program's memory (memory-buffer storage, image pixels, global memory blocks).
// Each block gets a range of its own when it is made and loses it when it goes;
// an address is turned back into memory only when the whole range asked for lies
// inside one live block, so a wrong number never touches any other memory.
// Ranges are handed out in rising order and reused only after the address space
// wraps, with an unused gap after each block, so a freed block's old address and
// a range running past a block's end find nothing.
//
// Script thread only.
#pragma once
#include <cstdint>

// Registers a block of length bytes (at least 1) and returns its address, or 0
// when no range is free.
uint32_t script_address_add(void* data, uint32_t length);
// Forgets the block that starts at the address (no effect for any other number).
void script_address_remove(uint32_t address);
// The memory of address .. address + length - 1 when it lies wholly inside one
// live block, else null. A length of 0 asks for an address inside a block or just
// past its last byte.
uint8_t* script_address_resolve(uint32_t address, uint64_t length);
// The memory at an address inside a live block and the bytes from there to the
// block's end (*room), else null.
uint8_t* script_address_at(uint32_t address, uint32_t* room);
// The address of a byte of memory that lies inside a live block, else 0 (memory
// handed back by a library function is a script address only when it is ours).
uint32_t script_address_of(const void* p);
// Number of live blocks (for tests and invariant checks).
int32_t script_address_count();
