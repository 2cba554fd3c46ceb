/*
 * Copies a rectangle of the X server's root window into a new 32-bit surface. The first capture
 * loads libX11 and fills a table of function pointers that later ones reuse; each capture then
 * opens its own display connection, cuts the rectangle to the root window, fetches the image and
 * closes the connection. Pixels already laid out as 0xRRGGBB are copied row by row; other layouts
 * are converted channel by channel through the image's masks.
 */
#include "platform/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/display.h"
#include "platform/library_symbols.h"

namespace plat {

namespace {

// decltype takes only the types from Xlib's header, so these entries need no linking to libX11.
// XGetPixel and XDestroyImage have no entry: they are macros that call through pointers held in
// the image.
struct XlibApi {
    decltype(&::XOpenDisplay) OpenDisplay;
    decltype(&::XCloseDisplay) CloseDisplay;
    decltype(&::XGetImage) GetImage;
    decltype(&::XGetWindowAttributes) GetWindowAttributes;
    decltype(&::XFree) Free;
};

XlibApi api;
bool loaded = false;

bool load_all() {
    void* lib = library_open("libX11.so.6");
    if (!lib) return false;
    bool ok = true;
    // The lookup stands before && so that it runs even after an earlier one failed; one failure
    // still makes the result false.
    ok = library_take(lib, "XOpenDisplay", &api.OpenDisplay) && ok;
    ok = library_take(lib, "XCloseDisplay", &api.CloseDisplay) && ok;
    ok = library_take(lib, "XGetImage", &api.GetImage) && ok;
    ok = library_take(lib, "XGetWindowAttributes", &api.GetWindowAttributes) && ok;
    ok = library_take(lib, "XFree", &api.Free) && ok;
    return ok;
}

const XlibApi* xlib() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

// The shift that brings a channel mask's top bit to bit 7 (negative: left).
int mask_shift(unsigned long mask) {
    // Mask 0xF800 has top bit 15 and gives 8; mask 0x1F has top bit 4 and gives -3. Zero is caught
    // first because __builtin_clzl is undefined for it.
    if (!mask) return 0;
    int top = 63 - __builtin_clzl(mask);
    return top - 7;
}

uint32_t channel(unsigned long pixel, unsigned long mask, int shift) {
    unsigned long v = pixel & mask;
    v = shift >= 0 ? v >> shift : v << -shift;
    return static_cast<uint32_t>(v & 0xFF);
}

}  // namespace

Surface* screen_capture(RasterRect r) {
    const char* name = std::getenv("DISPLAY");
    if (display_headless() || !name || !*name) return nullptr;
    const XlibApi* x = xlib();
    if (!x) return nullptr;
    ::Display* d = x->OpenDisplay(name);
    if (!d) return nullptr;
    Surface* out = nullptr;
    ::Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    if (x->GetWindowAttributes(d, root, &attrs)) {
        // XGetImage raises an X error for an area outside the root window, so the cut must come
        // first.
        RasterRect cut = raster_rect_intersect(r, RasterRect{0, 0, attrs.width, attrs.height});
        XImage* image = raster_rect_empty(cut) ? nullptr
                                               : x->GetImage(d, root, cut.left, cut.top,
                                                             static_cast<unsigned>(cut.right - cut.left),
                                                             static_cast<unsigned>(cut.bottom - cut.top), AllPlanes,
                                                             ZPixmap);
        if (image) {
            out = surface_create(image->width, image->height, 32, nullptr, 0);
            bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                          image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
            int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
            for (int y = 0; out && y < image->height; y++) {
                auto* row = reinterpret_cast<uint32_t*>(surface_row(out, y));
                // Rows are bytes_per_line apart, which can be more than the pixels take.
                const char* src = image->data + static_cast<ptrdiff_t>(y) * image->bytes_per_line;
                if (direct) {
                    // The fourth byte is 0, as a copy from the screen leaves it.
                    std::memcpy(row, src, static_cast<size_t>(image->width) * 4);
                    for (int i = 0; i < image->width; i++) row[i] &= 0xFFFFFFu;
                    continue;
                }
                for (int i = 0; i < image->width; i++) {
                    unsigned long p = XGetPixel(image, i, y);
                    row[i] = channel(p, image->red_mask, rs) << 16 | channel(p, image->green_mask, gs) << 8 |
                             channel(p, image->blue_mask, bs);
                }
            }
            // The image is freed even when no surface could be made.
            XDestroyImage(image);
        }
    }
    x->CloseDisplay(d);
    return out;
}

}  // namespace plat
