// Writing a whole file by name. A disk file is written to a new file beside the
// old one, which replaces it only when every byte is written and on the disk, so
// a crash, a kill or a full disk never leaves a half-written file in its place;
// other devices ("mem:", the network) are written directly.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "platform/file_ops.h"

struct script_context;

struct whole_file {
    value_cell handle = {0, 0};
    bool failed = false;   // a write came short: the old file stays
    bool closed = false;   // the handle was closed by its user (the zip writer)
    bool on_disk = false;  // through the replacement
    plat::FileReplacement replacement;
};
// False (no handle) when the file cannot be created.
bool whole_file_create(script_context* ctx, const char* name, whole_file* w);
// Writes and notes a short write; returns the bytes written.
uint32_t whole_file_write(whole_file* w, const void* bytes, uint32_t n);
// Closes the handle and puts the new file in place unless a write through it came
// short (also one its user made with file_write); false when the file is not whole.
bool whole_file_finish(whole_file* w);
// Closes the handle and drops the new file: the old one stays.
void whole_file_abandon(whole_file* w);
