// Reading the screen's pixels, through the X server when the program shows its
// windows on one.
#pragma once
#include "platform/raster/surface.h"

namespace plat {

// Stands in for BitBlt(SRCCOPY) from a device context on "DISPLAY": a new 32-bit
// surface holding the screen's pixels in the rectangle cut to the screen, or null
// when the screen cannot be read (no X server: headless, or Wayland alone) or the cut
// rectangle is empty. The caller destroys it.
Surface* screen_capture(RasterRect r);

}  // namespace plat
