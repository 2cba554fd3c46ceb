// GIF files: the reader of GIF87a and GIF89a files (LZW, interlace, local palettes,
// transparency, frames with their delays) and the writer of single-image GIF87a files.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// Reads the file at its current position: an image, a frame list of several, or 0.
value_cell codec_gif_read(value_cell file);
// Writes one image: pixels one byte each, rows top-down without padding; palette
// entries 0x00RRGGBB. false when a write fell short.
bool codec_gif_write(value_cell file, const uint8_t* pixels, int32_t width, int32_t height,
                     const uint32_t* palette, int32_t colour_count);

// A GIF delay in hundredths of a second as a frame delay in 32.32 seconds.
uint64_t gif_frame_delay(int32_t hundredths);

void kw_imagesavegif(script_context* ctx);
