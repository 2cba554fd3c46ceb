// Images that keep a file's compressed bytes instead of pixels (JPEG and PNG data,
// metafiles): each format registers a decoder that turns the bytes into pixels, and
// such an image is decoded whenever it is drawn.
#pragma once
#include <cstdint>

#include "platform/raster/surface.h"

// Bytes of one file in memory to a 32-bit surface of width x height (the image's
// recorded size), or null when the data cannot be decoded. The caller destroys it.
using image_inline_decoder = plat::Surface* (*)(const uint8_t* bytes, uint32_t size, int32_t width, int32_t height);

// Registers the decoder of a compression (4 JPEG, 5 PNG, 999 metafile).
void image_inline_decoder_register(uint32_t compression, image_inline_decoder decoder);

// The pixels of inline data of a compression at width x height, or null.
plat::Surface* image_inline_decode(uint32_t compression, const uint8_t* bytes, uint32_t size, int32_t width,
                                   int32_t height);

// A decoded picture brought to width x height: the surface itself when it has that
// size already, else a stretched copy (the original is destroyed). Null stays null.
plat::Surface* image_inline_fit(plat::Surface* s, int32_t width, int32_t height);
