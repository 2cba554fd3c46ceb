// JPEG files through libjpeg: the reader (decoding straight into the image rows, or
// keeping the file's bytes when var_imagecompressed is set), the conversion of CMYK
// and YCCK samples to colours, the writer and imagesavejpeg.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;
struct image_object;

// Reads the JPEG data at the file's current position: the new image's cell, or 0
// after raising 10000 + the library's message code.
value_cell codec_jpeg_read(value_cell file, script_context* ctx);
// Writes a 32-bit image at a quality (the library keeps it within 1..100): 0, or
// 10000 + the library's message code.
int32_t codec_jpeg_write(value_cell file, const image_object* im, int32_t quality);

// Turns a row of C, M, Y, K samples (inverted ink, as the files store them) into
// blue, green, red pixels in place; the fourth byte takes the red value again.
void jpeg_cmyk_row_to_bgr(uint8_t* row, int32_t width);

// Registers the reader with the format test and the decoder of kept-compressed data.
void codec_jpeg_register();

void kw_imagesavejpeg(script_context* ctx);
