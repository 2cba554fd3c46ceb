// Panorama rendering: a 360-degree picture (equal angles across the columns and up the
// rows) seen through a camera with pan, tilt and field of view, in fixed point with
// lookup tables. Two pixel loops: a smooth one that blends the four nearest source
// pixels and a nearest-pixel one for the fast scaling mode.
#pragma once
#include <cstdint>

struct script_context;
struct image_object;

// The lookup tables: `root` once per process, the rest for one source size.
struct panorama_tables {
    bool built;
    int32_t root[4097];
    int32_t cached_width, cached_height;
    int32_t quarter_turn, half_turn;
    int32_t angle[4097];
    int32_t col_front_right[4097], col_front_left[4097], col_back_left[4097], col_back_right[4097];
    int32_t row_up[4097], row_down[4097];
};

// The view matrix: a = K[0][0] x + K[1][0] y + K[2][0], c = K[1][1] y + K[2][1],
// b = K[0][2] x + K[1][2] y + K[2][2] for view pixel (x, y) about the view's centre.
struct panorama_matrix {
    int32_t k[3][3];
};

// The widest field of view rendered, in degrees; wider ones are narrowed to it.
inline constexpr double PANORAMA_FOV_LIMIT = 179.0;

// Fills the tables for a source of w x h pixels (w, h >= 1) and returns them.
const panorama_tables& panorama_build_tables(int32_t w, int32_t h);
// The matrix for a field of view, pan and tilt in degrees and a view width.
panorama_matrix panorama_view_matrix(double fov, double pan, double tilt, int32_t vw);

// Renders the view: source and view are 32-bit pixel rows, bottom row first, each
// `width` words long. Uses the tables last built (for w x h). Rows run in parallel.
void panorama_render(const uint32_t* source, int32_t w, int32_t h, uint32_t* view, int32_t vw, int32_t vh,
                     const panorama_matrix& m, bool smooth);

// The blend of four pixels with fractions fx, fy (0 to 255); byte 3 is 0.
uint32_t panorama_blend4(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, int32_t fx, int32_t fy);

// The view image for a source: 32 bits, opaque, filled with colour 0; the tables built.
uint32_t panorama_prepare_view(script_context* ctx, image_object* source, int32_t vw, int32_t vh);
// Renders the source into the view with the given angles in degrees.
void panorama_draw_view(script_context* ctx, image_object* source, image_object* view, double pan, double tilt,
                        double fov, bool smooth);

void kw_imagepanorama(script_context* ctx);
