// The frame the image-save keywords share: [quality] names...; each name's image, or
// each frame of its frame list in turn, written by the format's writer to the file of
// that name (the format's extension added when the base name has none).
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;
struct image_object;

// Writes one image into a created file (the null handle when it could not be
// created); 0, or a script error code to raise.
using image_save_writer = int32_t (*)(script_context* ctx, value_cell file, image_object* im, int32_t quality);

// The keyword body. ext is the extension without its dot; with `takes_quality` an
// integer first argument is the quality (default 80). A file that could not be
// written whole keeps the old one and raises write_error (0: none).
void image_save_frames(script_context* ctx, const char* ext, bool takes_quality, image_save_writer write,
                       int32_t write_error = 0);
