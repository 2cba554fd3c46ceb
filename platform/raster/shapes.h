// Fills and shapes on surfaces, cut to the surface's clip region. Boxes (rectangles,
// ellipses) cover left..right - 1 and top..bottom - 1: they leave out their right and
// bottom edge; a line leaves out its end pixel.
#pragma once
#include <cstdint>

#include "platform/raster/surface.h"

namespace plat {

// Stands in for FillRect with a solid brush: the colour mapped to the surface's format
// (a 32-bit pixel's fourth byte becomes 0).
void surface_fill_rect(Surface* s, RasterRect r, uint32_t rgb);
// The same with a raw pixel value of the surface's format.
void surface_fill_raw(Surface* s, RasterRect r, uint32_t raw);
// Stands in for PatBlt with a pattern brush: the pattern surface tiled from the brush
// origin (org_x, org_y).
void surface_fill_pattern(Surface* s, RasterRect r, const Surface* pattern, int32_t org_x, int32_t org_y);

// What a closed shape is drawn with: a one-pixel pen outline and a brush interior,
// each optional.
struct ShapePaint {
    bool pen;
    uint32_t pen_rgb;
    bool brush;
    uint32_t brush_rgb;
};

// Stands in for Rectangle.
void surface_rectangle(Surface* s, int32_t left, int32_t top, int32_t right, int32_t bottom, const ShapePaint& paint);
// Stands in for Ellipse: the ellipse inscribed in the box; a pixel is inside when its
// centre lies inside (or on) the ellipse, and the pen covers the inside pixels that
// have a 4-neighbour outside.
void surface_ellipse(Surface* s, int32_t left, int32_t top, int32_t right, int32_t bottom, const ShapePaint& paint);
// Stands in for Polygon in the ALTERNATE (even-odd) mode: a pixel is filled when its
// centre is inside; the pen draws the closed outline as lines.
void surface_polygon(Surface* s, const int32_t* xy, int32_t points, const ShapePaint& paint);
// Stands in for MoveToEx and LineTo with a one-pixel pen: the pixels from x1, y1 up to,
// not including, x2, y2.
void surface_line(Surface* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb);

// Stands in for ExtFloodFill: with border false (FLOODFILLSURFACE) the 4-connected area
// of pixels of the colour, with border true (FLOODFILLBORDER) the area up to pixels of
// the colour, is painted with fill_rgb. A seed outside the clip region, or one that
// cannot be filled, does nothing and gives false.
bool surface_flood_fill(Surface* s, int32_t x, int32_t y, uint32_t rgb, bool border, uint32_t fill_rgb);

}  // namespace plat
