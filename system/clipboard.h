// The clipboard keywords: text and pictures exchanged with other programs. Pictures
// travel as packed device-independent bitmaps, offered to other programs as BMP and
// PNG files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/context.h"

struct image_object;

// The packed DIB of an image: a 40-byte header, the colour table of an image of 8
// bits or fewer, and the pixel rows, bottom row first. Empty for an image without
// pixels.
std::vector<uint8_t> clip_make_dib(script_context* ctx, const image_object* im);
// The image a packed DIB describes, or NIL_HANDLE when its header does not match its
// bytes or describes nothing an image can hold. `rows_at`, when not 0, is where the
// pixel rows begin (a BMP file's own offset), as long as it lies past the colour table.
uint32_t clip_read_dib(script_context* ctx, const uint8_t* bytes, size_t length, size_t rows_at);

void kw_clipboardclear(script_context* ctx);
void kw_clipboardgettext(script_context* ctx);
void kw_clipboardputtext(script_context* ctx);
void kw_clipboardgetimage(script_context* ctx);
void kw_clipboardputimage(script_context* ctx);
