/*
 * Opens seven shared libraries by name and fills one table of function pointers from them. The
 * outcome is all or nothing: callers get the table only if every library opened and every symbol
 * was found, otherwise null. The first call to metafile_api_load does the work, and later calls
 * return the remembered result.
 */
#include "platform/metafile_library.h"

#include <cstdlib>
#include <mutex>

#include "platform/library_symbols.h"

namespace plat {

namespace {

// Can be partly filled after a failed load, so it must be reached only through metafile_api_load,
// which then returns null.
MetafileApi api;
bool loaded = false;

// The pointers taken here hold only while their libraries stay mapped, so the handles must not be
// closed after a successful load.
bool load_all() {
    const char* svg_name = std::getenv("LUMORA_TEST_SVG_LIBRARY");
    void* emf = library_open("libemf2svg.so.1");
    void* wmf = library_open("libwmf-0.2.so.7");
    void* wmflite = library_open("libwmflite-0.2.so.7");
    // An empty variable counts as unset and the usual name is opened.
    void* rsvg = library_open(svg_name && *svg_name ? svg_name : "librsvg-2.so.2");
    void* cairo = library_open("libcairo.so.2");
    void* gobject = library_open("libgobject-2.0.so.0");
    void* glib = library_open("libglib-2.0.so.0");
    if (!emf || !wmf || !wmflite || !rsvg || !cairo || !gobject || !glib) return false;
    bool ok = true;
    // The call stands to the left of && so that it runs even after an earlier failure; once ok is
    // false it stays false.
    ok = library_take(emf, "emf2svg", &api.emf2svg) && ok;

    ok = library_take(wmf, "wmf_api_create", &api.wmf_api_create) && ok;
    ok = library_take(wmf, "wmf_api_destroy", &api.wmf_api_destroy) && ok;
    ok = library_take(wmf, "wmf_svg_function", &api.wmf_svg_function) && ok;
    ok = library_take(wmf, "wmf_stream_create", &api.wmf_stream_create) && ok;
    ok = library_take(wmf, "wmf_stream_destroy", &api.wmf_stream_destroy) && ok;
    // From here the symbols come from the wmflite handle, while API creation, the SVG device and
    // the streams above come from wmf. A new entry must name the handle whose library exports it.
    ok = library_take(wmflite, "wmf_mem_open", &api.wmf_mem_open) && ok;
    ok = library_take(wmflite, "wmf_mem_close", &api.wmf_mem_close) && ok;
    ok = library_take(wmflite, "wmf_scan", &api.wmf_scan) && ok;
    ok = library_take(wmflite, "wmf_play", &api.wmf_play) && ok;

    ok = library_take(rsvg, "rsvg_handle_new_from_data", &api.rsvg_handle_new_from_data) && ok;
    ok = library_take(rsvg, "rsvg_handle_get_intrinsic_size_in_pixels", &api.rsvg_handle_get_intrinsic_size_in_pixels) && ok;
    ok = library_take(rsvg, "rsvg_handle_render_document", &api.rsvg_handle_render_document) && ok;

    ok = library_take(cairo, "cairo_image_surface_create", &api.cairo_image_surface_create) && ok;
    ok = library_take(cairo, "cairo_image_surface_get_data", &api.cairo_image_surface_get_data) && ok;
    ok = library_take(cairo, "cairo_image_surface_get_stride", &api.cairo_image_surface_get_stride) && ok;
    ok = library_take(cairo, "cairo_surface_status", &api.cairo_surface_status) && ok;
    ok = library_take(cairo, "cairo_surface_flush", &api.cairo_surface_flush) && ok;
    ok = library_take(cairo, "cairo_surface_mark_dirty", &api.cairo_surface_mark_dirty) && ok;
    ok = library_take(cairo, "cairo_surface_destroy", &api.cairo_surface_destroy) && ok;
    ok = library_take(cairo, "cairo_create", &api.cairo_create) && ok;
    ok = library_take(cairo, "cairo_destroy", &api.cairo_destroy) && ok;
    ok = library_take(cairo, "cairo_scale", &api.cairo_scale) && ok;

    ok = library_take(gobject, "g_object_unref", &api.g_object_unref) && ok;
    ok = library_take(glib, "g_error_free", &api.g_error_free) && ok;
    ok = library_take(glib, "g_log_set_handler", &api.g_log_set_handler) && ok;
    return ok;
}

}  // namespace

const MetafileApi* metafile_api_load() {
    static std::once_flag once;
    // Threads arriving during the first load wait here until it ends, and call_once makes its
    // writes visible to them, so loaded and api can be read without a lock. A failed load is not
    // tried again.
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

}  // namespace plat
