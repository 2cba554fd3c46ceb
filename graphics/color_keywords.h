// The colour keywords: the drawing colours of the current image, reading a pixel,
// colours from and to hue, saturation and brightness, and the colour names.
#pragma once

struct script_context;

void kw_color(script_context* ctx);
void kw_colorget(script_context* ctx);
void kw_colorhsb(script_context* ctx);
void kw_colorhue(script_context* ctx);
void kw_colorsaturation(script_context* ctx);
void kw_colorbrightness(script_context* ctx);
void kw_colorname(script_context* ctx);
