// Prints the X server's current cursor image, as XFixes reports it: width, height,
// hot spot, the colour of the pixel at the hot spot (A, R, G, B in hex) and a sum of
// all pixels, so that a test can tell one cursor from another.
//   cursor_probe        (DISPLAY names the server)
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cursor_probe: cannot open the display\n");
        return 2;
    }
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) {
        std::fprintf(stderr, "cursor_probe: no XFixes\n");
        return 2;
    }
    XFixesCursorImage* im = XFixesGetCursorImage(d);
    if (!im) {
        std::fprintf(stderr, "cursor_probe: no cursor image\n");
        return 2;
    }
    uint64_t sum = 0;
    for (int i = 0; i < im->width * im->height; i++) sum += static_cast<uint32_t>(im->pixels[i]);
    unsigned long hot = im->width && im->height ? im->pixels[im->yhot * im->width + im->xhot] : 0;
    std::printf("%dx%d hot %d,%d pixel %08lx sum %llu\n", im->width, im->height, im->xhot, im->yhot, hot & 0xFFFFFFFFul,
                static_cast<unsigned long long>(sum));
    XFree(im);
    XCloseDisplay(d);
    return 0;
}
