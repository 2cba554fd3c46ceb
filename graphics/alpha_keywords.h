// The alpha-channel keywords: the alpha flag, the alpha bytes shown as grey, and
// writing alpha bytes from an image's grey levels or from a shape's coverage at eight
// samples a pixel in each direction.
#pragma once
#include <cstdint>

#include "graphics/rect16.h"

struct script_context;

// The body of imagealphaset on the n arguments on top of the stack (all consumed):
// the target image's handle with a reference of its own, or 0. crop (may be null)
// limits a target made for a shape to that rectangle of the current draw image, so
// that only the visible part of a shape is made and covered. With `drawn`, a shape
// named by its word alone is blended in the current image's colour straight onto the
// current image wherever putting its image would do no more than that blend: its box
// is marked dirty, *drawn set and 0 returned.
uint32_t alpha_set_from_args(script_context* ctx, int32_t n, const rect16* crop, bool* drawn = nullptr);

void kw_imagealpha(script_context* ctx);
void kw_imagealphaget(script_context* ctx);
void kw_imagealphaset(script_context* ctx);
void kw_imageflipx(script_context* ctx);
void kw_imageflipy(script_context* ctx);
