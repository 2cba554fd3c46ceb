// Attributes of images: which image is drawn on (`imageset`), resizing and replaying
// metafile pictures at a new size (`imagesize`), tiling an image over the draw image
// (`imagetile`) and transparency (`imagetran`).
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// Replaces the image in *cell by a copy of width x height at `bits` (0: the image's
// own depth and palette): a metafile picture is played anew over its transparent
// colour, any other image is drawn stretched. An image that only holds inline data
// takes the size as its recorded size. A size or depth that cannot be made leaves
// the cell alone. Returns 0.
int32_t image_resize(script_context* ctx, value_cell* cell, int32_t width, int32_t height, int32_t bits);

void kw_imageset(script_context* ctx);
void kw_imagesize(script_context* ctx);
void kw_imagetile(script_context* ctx);
void kw_imagetran(script_context* ctx);
