// Rotation and warping: a texture mapper that draws a whole image into any
// four-cornered shape of a target by recursive subdivision in 16.16 fixed point, and
// the keywords that turn an image about a centre or map it onto four corners, plain
// or anti-aliased (drawn four times as large and averaged down).
#pragma once
#include <cstdint>

#include "platform/raster/surface.h"

struct script_context;
struct image_object;

// The largest corner coordinate the keywords map (either sign); the anti-aliased
// forms also keep four times their box within it.
inline constexpr int32_t WARP_CORNER_LIMIT = 32767;

struct warp_point {
    int32_t x, y;
};

// Turns the point about the centre by `turn` radians (clockwise on the screen),
// through the vector's angle and length, each coordinate truncated toward zero.
void warp_rotate_point(int32_t cx, int32_t cy, warp_point* p, double turn);

// Draws the whole source into the quadrilateral p[0]..p[3] of the target: p[0]
// receives the source's top-left corner, p[1] its top-right, p[2] its bottom-right,
// p[3] its bottom-left. A filter level f (0 to 255) keeps (256 - f) / 256 of the
// source in each channel. Corners are computed in 64 bits, so any 32-bit corner is
// valid; subquads wholly outside the target are skipped and the rows are shared out
// among threads, with the same pixels as one pass in order.
void warp_map_surface(plat::Surface* target, const warp_point p[4], const plat::Surface* source, int32_t filter);
// Lets the mapper use AVX2 where the processor has it (the default), or not: the tests
// run both forms.
void warp_allow_avx2(bool allow);
// The same with images: the target's filter level; nothing without both surfaces.
void warp_map_quad(image_object* target, const warp_point p[4], image_object* source);

// The keyword bodies: flag 0 plain, 1 anti-aliased.
void warp_rotate_image(script_context* ctx, bool anti);
void warp_quad_image(script_context* ctx, bool anti);

void kw_imagerotate(script_context* ctx);
void kw_imageantirotate(script_context* ctx);
void kw_imagewarp(script_context* ctx);
void kw_imageantiwarp(script_context* ctx);
