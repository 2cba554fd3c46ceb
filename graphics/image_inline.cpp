/*
 * Keeps a small table from compression number to decoder and picks the decoder when inline data
 * has to become pixels. A decoder that yields another size can pass its surface through
 * image_inline_fit.
 */
#include "graphics/image_inline.h"

#include "platform/raster/blit.h"

namespace {

struct inline_entry {
    uint32_t compression;
    image_inline_decoder decoder;
};

// Filled once at start-up, before any script runs.
inline_entry g_decoders[8] = {};

}  // namespace

void image_inline_decoder_register(uint32_t compression, image_inline_decoder decoder) {
    for (inline_entry& e : g_decoders) {
        // Skips slots taken by other compressions, so registering a number again replaces its
        // decoder. Once all eight slots hold other numbers, a new one is not recorded.
        if (e.decoder && e.compression != compression) continue;
        e = {compression, decoder};
        return;
    }
}

plat::Surface* image_inline_decode(uint32_t compression, const uint8_t* bytes, uint32_t size, int32_t width,
                                   int32_t height) {
    if (!bytes || size == 0 || width <= 0 || height <= 0) return nullptr;
    for (const inline_entry& e : g_decoders)
        if (e.decoder && e.compression == compression) return e.decoder(bytes, size, width, height);
    return nullptr;
}

plat::Surface* image_inline_fit(plat::Surface* s, int32_t width, int32_t height) {
    if (!s || (s->width == width && s->height == height)) return s;
    plat::Surface* d = plat::surface_create(width, height, 32, nullptr, 0);
    if (d) plat::surface_stretch(d, 0, 0, width, height, s, 0, 0, s->width, s->height, plat::RasterOp::copy);
    // The source is given up even when the new surface could not be made, so callers must go on
    // with the returned pointer only.
    plat::surface_destroy(s);
    return d;
}
