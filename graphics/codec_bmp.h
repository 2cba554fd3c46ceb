// BMP files: the reader of uncompressed bitmaps of every depth (top-down ones and the
// old 12-byte header too) and the writer that stores an image as it lies in memory.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;
struct image_object;

// Reads the bitmap file at the file's current position: the image's cell, or 0.
value_cell codec_bmp_read(value_cell file, script_context* ctx);
// Writes the image as a bitmap file: its own header, palette and bottom-up rows.
// false when a write fell short.
bool codec_bmp_write(value_cell file, const image_object* im);

void kw_imagesave(script_context* ctx);
