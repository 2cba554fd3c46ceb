// Font files: the raw form (".lmf", the font record's stored part and the cells) and
// the compressed form ("QZF": a checksummed header, three code tables and the cells,
// optionally deflated, optionally packed 4 bits to the pixel), read; the raw form
// written plain and through gzip.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/value_cell.h"
#include "present/fonts/font_object.h"

struct script_context;

// Reads a font from an open file at its first byte: a FONT handle word, or NIL_HANDLE
// for a file of another kind or one that breaks the format. Raises nothing.
uint32_t font_read_file(value_cell file);
// The two forms, each from the file's current position.
uint32_t font_read_raw(value_cell file);
uint32_t font_read_compressed(value_cell file);
// A raw font file held in memory.
uint32_t font_read_raw_bytes(const uint8_t* bytes, size_t size);

// Writes the raw form (header of version 1, then glyph_bytes of cells); false when the
// font has no cells or a write fails.
bool font_write_raw(value_cell file, const font_object* f);
// Creates the file and writes the raw form into it as a gzip stream (best
// compression); false when nothing could be written.
bool font_write_gzip(script_context* ctx, const char* name, const font_object* f);
