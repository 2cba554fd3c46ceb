/*
 * Turns areas of the screen into surfaces for the printer or for a new image, and sets the desktop
 * wallpaper. The capture keywords work out a rectangle with exclusive right and bottom edges and
 * pass it to capture_screen_rect, which reads the real screen or else draws the program's own
 * window. The surface belongs to whoever asked for it: print_capture_rect destroys it after
 * printing, kw_desktopget after copying it. The print keywords push a status code, while
 * kw_desktopget stores or pushes an image.
 */
#include "system/print/capture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"
#include "platform/desktop_settings.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/raster/blit.h"
#include "platform/raster/shapes.h"
#include "platform/screen_capture.h"
#include "present/window.h"
#include "system/print/print_job.h"
#include "system/print/print_layout.h"

namespace {

// The desktop's size as the script sees it (the cells), the display's when unset.
void desktop_size(script_context* ctx, int id_x, int id_y, int32_t* w, int32_t* h) {
    int32_t dw = 0, dh = 0;
    plat::display_desktop_size(&dw, &dh);
    *w = sysvar_int_value(ctx, id_x, dw);
    *h = sysvar_int_value(ctx, id_y, dh);
}

// The screen as the program itself shows it: black, with the main window's picture
// where the window is.
plat::Surface* capture_own_windows(script_context* ctx, plat::RasterRect r) {
    window_record* w = window_main(ctx);
    image_object* shown = paint_display_image(ctx);
    // Checked before the surface is made, so an early return has nothing to free.
    if (!w || !w->hwnd || !window_main_alive(ctx) || !shown || !shown->dc) return nullptr;
    plat::Surface* out = plat::surface_create(r.right - r.left, r.bottom - r.top, 32, nullptr, 0);
    if (!out) return nullptr;
    plat::WindowPlacement p = plat::window_placement(w->hwnd);
    // Subtracting the rectangle's corner turns screen positions into surface positions: a window
    // at x 100 in a rectangle starting at 40 is drawn at 60. The picture is scaled when the
    // window's size differs from its own.
    plat::surface_stretch(out, p.x - r.left, p.y - r.top, p.width, p.height, shown->dc, 0, 0, shown->dc->width,
                          shown->dc->height, plat::RasterOp::copy);
    return out;
}

print_picture picture_of(const plat::Surface* s) {
    // Zeroed first: with bytes left null, print_stretch_dib takes the pixels. The surface is
    // borrowed and must outlive the picture.
    print_picture pic{};
    pic.pixels = s;
    pic.width = s->width;
    pic.height = s->height;
    return pic;
}

}  // namespace

plat::Surface* capture_screen_rect(script_context* ctx, plat::RasterRect r) {
    if (plat::raster_rect_empty(r)) return nullptr;
    int32_t dw = 0, dh = 0;
    plat::display_desktop_size(&dw, &dh);
    // The uncut rectangle goes to the screen reader; the cut below serves the fallback. On a 1024
    // by 768 display, -10,-10 to 100,100 becomes 0,0 to 100,100, so the surface can be smaller
    // than the area requested.
    if (plat::Surface* s = plat::screen_capture(r)) return s;
    plat::RasterRect cut = plat::raster_rect_intersect(r, plat::RasterRect{0, 0, dw, dh});
    if (plat::raster_rect_empty(cut)) return nullptr;
    return capture_own_windows(ctx, cut);
}

int32_t print_capture_rect(script_context* ctx, plat::RasterRect r, const print_layout& layout, const char* name) {
    plat::Surface* s = capture_screen_rect(ctx, r);
    if (!s) return PRINT_CAPTURE_FAILED;
    print_picture pic = picture_of(s);
    int32_t status = print_dib(ctx, &pic, layout, name);
    // Freed only now because the picture borrows these pixels until print_dib has drawn them onto
    // the page.
    plat::surface_destroy(s);
    return status;
}

void kw_printdesktop(script_context* ctx) {
    print_layout layout = print_parse_layout(ctx, arg_unframe(ctx));
    int32_t w = 0, h = 0;
    desktop_size(ctx, SV_desktopsizex, SV_desktopsizey, &w, &h);
    vm_push_int(ctx, print_capture_rect(ctx, plat::RasterRect{0, 0, w, h}, layout, ""));
}

void kw_printwindow(script_context* ctx) {
    print_layout layout = print_parse_layout(ctx, arg_unframe(ctx));
    window_record* w = window_main(ctx);
    int32_t status = PRINT_CAPTURE_FAILED;
    // Without a main window there is nothing to capture.
    if (w && w->hwnd && window_main_alive(ctx)) {
        plat::WindowPlacement p = plat::window_placement(w->hwnd);
        // The area is read from the screen, so whatever covers the window there is captured with
        // it, unless the fallback draws the window's own picture.
        status = print_capture_rect(ctx, plat::RasterRect{p.x, p.y, p.x + p.width, p.y + p.height}, layout, "");
    }
    vm_push_int(ctx, status);
}

void kw_desktopget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t sw = 0, sh = 0;
    desktop_size(ctx, SV_desktopsizexreal, SV_desktopsizeyreal, &sw, &sh);
    int32_t x1 = 0, y1 = 0, x2 = sw - 1, y2 = sh - 1;
    value_cell name = NIL_CELL;
    // A leading string names the variable that receives the image; without one the result is
    // pushed.
    if (n > 0 && obj_live_of_kind(ctx->stack_top[0], OBJ_STRING)) {
        name = ctx->stack_top[0];
        // Takes a reference of its own before the pop, so the name outlives its stack slot; the
        // release after the store balances it.
        cell_addref(name);
        vm_pop(ctx);
        n--;
    }
    // With fewer than four coordinates the whole desktop is taken.
    if (n >= 4) {
        x1 = coord_cell_to_x(ctx, ctx->stack_top[0]);
        y1 = coord_cell_to_y(ctx, ctx->stack_top[1]);
        x2 = coord_cell_to_x(ctx, ctx->stack_top[2]);
        y2 = coord_cell_to_y(ctx, ctx->stack_top[3]);
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        // Corners are inclusive here, so the last valid x is sw - 1: on a 1920 wide desktop 2000
        // becomes 1919. The inner max keeps the upper bound from falling below 0, which std::clamp
        // does not allow.
        x1 = std::clamp(x1, 0, std::max(sw - 1, 0)), x2 = std::clamp(x2, 0, std::max(sw - 1, 0));
        y1 = std::clamp(y1, 0, std::max(sh - 1, 0)), y2 = std::clamp(y2, 0, std::max(sh - 1, 0));
    }
    arg_drop(ctx, n);
    int32_t bits = sysvar_int_value(ctx, SV_desktopbitsreal, 32);
    if (!plat::surface_bits_valid(bits)) bits = 32;
    uint32_t handle = NIL_HANDLE;
    // Adding 1 makes the inclusive corners exclusive: 0 to 99 gives a width of 100.
    if (plat::Surface* s = capture_screen_rect(ctx, plat::RasterRect{x1, y1, x2 + 1, y2 + 1})) {
        handle = image_create(ctx, x2 - x1 + 1, y2 - y1 + 1, bits, 0, nullptr, nullptr, nullptr, nullptr);
        if (image_object* im = image_of(handle))
            plat::surface_blit(im->dc, 0, 0, s->width, s->height, s, 0, 0, plat::RasterOp::copy);
        plat::surface_destroy(s);
    }
    // A screen that cannot be read gives no image: 0, or the variable left as it is.
    if (!cell_is_nil(name)) {
        if (image_of(handle)) {
            value_cell* v = variable_find_or_create(ctx, name);
            if (v) cell_store(v, cell_ref(handle));
            else cell_release(cell_ref(handle));
        }
        cell_release(name);
        return;
    }
    if (image_of(handle)) vm_push(ctx, cell_ref(handle));
    else vm_push_int(ctx, 0);
}

void kw_desktopwallpaper(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool tile = n >= 2 && cell_to_int(ctx, ctx->stack_top[1]) != 0;
    std::string path;
    if (n >= 1) {
        char name[1024];
        cell_format(ctx, name, ctx->stack_top[0], sizeof name);
        std::string text = name;
        // The added backslash marks a bare name: "leaves" becomes "\leaves", then "\leaves.bmp",
        // and is looked up as "leaves.bmp". The test on the unchanged name below tells this mark
        // from a backslash the script wrote.
        if (text.find_first_of("\\:/") == std::string::npos) text = "\\" + text;
        size_t last = text.find_last_of("\\/");
        // The search for a dot starts at the last separator, so a dot in a folder name does not
        // count as an extension.
        if (text.find('.', last == std::string::npos ? 0 : last) == std::string::npos) text += ".bmp";
        // A bare name is in the Windows directory; anything with a folder is a path.
        path = text[0] == '\\' && std::strpbrk(name, "\\:/") == nullptr
                   ? plat::path_in_native_dir(plat::windows_directory(), text.c_str() + 1)
                   : plat::path_from_windows(text.c_str());
    }
    arg_drop(ctx, n);
    plat::desktop_set_wallpaper(path.c_str(), tile);
}
