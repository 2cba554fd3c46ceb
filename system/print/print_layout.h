// Placing a printed picture on the page: the layout words of the one-shot prints, their
// numeric encoding, and the page rectangle computed from them.
#pragma once
#include <cstdint>

struct script_context;

// Layout modes.
inline constexpr int32_t LAYOUT_BESTFIT = 1, LAYOUT_STRETCH = 2, LAYOUT_SCALE = 3, LAYOUT_PLACED = 4;
// Encoded positions and lengths (see print_layout_rect).
inline constexpr double LAYOUT_PERCENT = -10000000.0;  // -(v + 10,000,000) percent at or below it
inline constexpr double LAYOUT_CENTER = -9999999.0, LAYOUT_NEAR = -9999998.0, LAYOUT_FAR = -9999997.0;
inline constexpr double LAYOUT_FULL = -10000100.0;  // 100 percent

struct print_layout {
    int32_t mode;
    double x, y;  // the top-left corner, encoded
    double w, h;  // the size, encoded; 0 keeps the picture's aspect
};

// The printer's geometry as the layout needs it.
struct print_page_metrics {
    double res_x, res_y;   // pixels per inch
    double width, height;  // the printable area in pixels
};

struct print_rect {
    int32_t left, top, right, bottom;
};

// Reads the layout words and values from the n arguments on top of the stack (the
// first on top) and drops them.
print_layout print_parse_layout(script_context* ctx, int32_t n);

// The page rectangle of a picture of W x H pixels; false when the layout gives no
// rectangle (both lengths 0). A picture without a size (a metafile of no recorded
// size) counts as square.
bool print_layout_rect(const print_page_metrics& page, const print_layout& layout, int32_t picture_w,
                       int32_t picture_h, print_rect* out);
