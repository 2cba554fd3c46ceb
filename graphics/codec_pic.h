// PIC files (marked by the 16-bit value 0x1234): run-length coded pictures of up to
// 8 bits a pixel with a 6-bit palette, or of 16, 24 and 32 bits. Read only.
#pragma once
#include "engine/value_cell.h"

struct script_context;

// Reads the file at its current position: the image's cell, or 0.
value_cell codec_pic_read(value_cell file, script_context* ctx);
