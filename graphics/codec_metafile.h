// Metafile images: the reader that keeps an EMF or WMF file's bytes in a metafile
// object carried by a 0 x 0 image, the check of every header and record size before
// any library sees the bytes, and playing checked bytes into pixels or a new image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/value_cell.h"
#include "platform/metafile_render.h"

struct script_context;
struct image_object;

enum class metafile_kind : uint8_t { none, emf, wmf };

// What a check of metafile bytes found: the kind (none when the bytes do not hold a
// whole, sound metafile), the bytes that make it up, and a WMF's frame.
struct metafile_view {
    metafile_kind kind;
    const uint8_t* bytes;
    size_t size;
    plat::WmfFrame frame;
};

// Walks the header and every record: sizes inside the bytes, no record smaller than
// its fixed part, counts and embedded bitmaps inside their record, an end record.
metafile_view metafile_check(const uint8_t* bytes, size_t size);

// Plays metafile bytes over the pixels (the rectangle 0, 0, width, height); false
// when the bytes are no sound metafile or nothing could be played.
bool metafile_play_pixels(const uint8_t* bytes, size_t size, const plat::PixelTarget& target);
// Plays metafile bytes into an image's own pixels, whatever its bit count.
bool metafile_play_into(const uint8_t* bytes, size_t size, image_object* target);
// A new 32-bit image of width x height filled with `fill` (0x00RRGGBB) with the
// picture played over it: its handle, or NIL when it cannot be made (a picture that
// cannot be played leaves the fill alone).
uint32_t metafile_image_from_bytes(script_context* ctx, const uint8_t* bytes, size_t size, int32_t width,
                                   int32_t height, uint32_t fill);

// The image reader for metafiles: the file at its start and the byte count its first
// bytes give. An image cell, or 0 when the bytes are not all there or do not check.
value_cell codec_metafile_read(value_cell file, script_context* ctx, uint32_t size);

// Registers the reader and the METAFILE kind.
void codec_metafile_register();
