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
// that only the visible part of a shape is made and covered.
uint32_t alpha_set_from_args(script_context* ctx, int32_t n, const rect16* crop);

void kw_imagealpha(script_context* ctx);
void kw_imagealphaget(script_context* ctx);
void kw_imagealphaset(script_context* ctx);
void kw_imageflipx(script_context* ctx);
void kw_imageflipy(script_context* ctx);
