// PNG files through libpng, on the program heap and the file layer: the reader
// (every colour type and bit depth brought to a depth images have, or the file's
// bytes kept when var_imagecompressed is set), the writer and imagesavepng.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;
struct image_object;

// Reads the PNG data at the file's current position: the new image's cell, or nil.
value_cell codec_png_read(value_cell file, script_context* ctx);
// Writes the image at its own depth (palette, RGB or RGB with alpha); false when the
// library stopped (a write fell short or the image has no pixels).
bool codec_png_write(value_cell file, const image_object* im);

// Registers the reader with the format test and the decoder of kept-compressed data.
void codec_png_register();

void kw_imagesavepng(script_context* ctx);
