// Icon and cursor files: the first entry's bitmap, its AND mask as the image's
// transparency mask, and a cursor's hot spot as the image's offset. Read only.
#pragma once
#include "engine/value_cell.h"

struct script_context;

// Reads the file at its current position: the image's cell, or 0.
value_cell codec_ico_read(value_cell file, script_context* ctx);
