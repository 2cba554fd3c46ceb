// TIFF files through libtiff's client I/O on the file layer: the reader (every
// layout libtiff can turn into 32-bit pixels), the writer and imagesavetiff.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;
struct image_object;

// Reads the first picture of the TIFF file (at offset 0): a 32-bit image whose
// fourth byte is the alpha, or nil.
value_cell codec_tiff_read(value_cell file, script_context* ctx);
// Writes the image: palette files for images of up to 8 bits, 8-bit RGB (with an
// alpha sample when the image holds one) above; false when libtiff refused.
bool codec_tiff_write(value_cell file, const image_object* im);

// Registers the reader with the format test.
void codec_tiff_register();

void kw_imagesavetiff(script_context* ctx);
