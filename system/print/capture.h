// Screen capture: areas of the screen as pictures to print or as new images, and
// the desktop's wallpaper.
#pragma once
#include "platform/raster/surface.h"

struct script_context;
struct print_layout;

// The screen's pixels in the rectangle (right and bottom exclusive), cut to the screen:
// read from the X server, or, where the screen cannot be read, the program's own
// window drawn over a black desktop. Null when the rectangle is empty before or after
// the cut, or when neither can be read. The caller destroys it.
plat::Surface* capture_screen_rect(script_context* ctx, plat::RasterRect r);
// Captures the rectangle and prints it as a one-shot print; 21 when the capture fails.
int32_t print_capture_rect(script_context* ctx, plat::RasterRect r, const print_layout& layout, const char* name);

void kw_printdesktop(script_context* ctx);
void kw_printwindow(script_context* ctx);
void kw_desktopget(script_context* ctx);
void kw_desktopwallpaper(script_context* ctx);
