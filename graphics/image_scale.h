// Scaled drawing of images: area-averaging reduction, enlargement and the fast mode
// through the raster core's stretch, and the stretched puts with clipping. Only the
// part of the scaled source that the target shows is computed.
#pragma once
#include <cstdint>

#include "graphics/rect16.h"
#include "platform/raster/blit.h"
#include "platform/raster/surface.h"

struct script_context;
struct image_object;

// Draws the source block (sx, sy, sw, sh) scaled into the target block (dx, dy, dw,
// dh); the result of the final blit, 0 when nothing could be drawn.
int32_t image_blit_scaled(script_context* ctx, image_object* target, int32_t dx, int32_t dy, int32_t dw,
                          int32_t dh, image_object* source, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                          plat::RasterOp rop);
// Draws the whole source stretched into the inclusive rectangle (x1, y1)-(x2, y2).
void image_put_scaled_onto(script_context* ctx, image_object* source, image_object* target, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2, const rect16* clip);
// The same onto the current draw image, cut to its clip rectangle when `clip`.
uint32_t image_put_scaled(script_context* ctx, uint32_t handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          bool clip);

// The area averagers on a window of the scaled picture: out_w x out_h pixels of the
// W x H picture starting at column ox and row oy (rows from the top). `row(r)` gives
// source row r from the top. Exposed for tests and benchmarks.
struct scale_source {
    const uint8_t* (*row)(const void* self, int32_t r);
    const void* self;
    int32_t width, height;
    int32_t bytes;  // 3 or 4 a pixel; 0 for one bit a pixel
};
void scale_average_fraction(const scale_source& s, double fx, double fy, int32_t ox, int32_t oy, int32_t out_w,
                            int32_t out_h, plat::Surface* out);
void scale_average_whole(const scale_source& s, int32_t ix, int32_t iy, int32_t ox, int32_t oy, int32_t out_w,
                         int32_t out_h, plat::Surface* out);
