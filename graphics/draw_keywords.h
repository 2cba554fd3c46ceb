// The drawing keywords: shapes, lines, pixels, fills and rectangle questions on the
// current draw image, and the drawing settings clip region, filter and resolution.
#pragma once
#include <cstdint>

struct script_context;
struct image_object;

// Writes one pixel as the pixel keywords do: marked dirty, blended by the filter,
// skipped outside the image.
void draw_plot_pixel(script_context* ctx, image_object* im, int32_t x, int32_t y, uint32_t colour);
// Shows the dirty areas of the screen image.
void draw_refresh(script_context* ctx);

void kw_drawbox(script_context* ctx);
void kw_drawboxround(script_context* ctx);
void kw_drawcircle(script_context* ctx);
void kw_drawcirclefilled(script_context* ctx);
void kw_drawclear(script_context* ctx);
void kw_drawdensity(script_context* ctx);
void kw_drawfilter(script_context* ctx);
void kw_drawflood(script_context* ctx);
void kw_drawinside(script_context* ctx);
void kw_drawline(script_context* ctx);
void kw_drawmove(script_context* ctx);
// Copies the rectangle with corners (x1, y1) and (x2, y2), in any order, of the current
// draw image to x, y (the copy is made first, so the two may overlap).
void draw_move_area(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y);
void kw_drawoverlap(script_context* ctx);
void kw_drawoverlaps(script_context* ctx);
void kw_drawpixel(script_context* ctx);
void kw_drawpolygon(script_context* ctx);
void kw_drawpolygonfilled(script_context* ctx);
void kw_drawrect(script_context* ctx);
void kw_drawrectround(script_context* ctx);
void kw_drawregion(script_context* ctx);
