// The metafile libraries (the EMF and WMF converters, the SVG renderer, cairo and the
// GLib calls they need), loaded when the first metafile plays rather than linked: with
// what they pull in they are most of the libraries the program would map at start.
#pragma once
#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

namespace plat {

// The functions the metafile player uses, taken from the loaded libraries.
struct MetafileApi {
    decltype(&::emf2svg) emf2svg;

    decltype(&::wmf_api_create) wmf_api_create;
    decltype(&::wmf_api_destroy) wmf_api_destroy;
    decltype(&::wmf_svg_function) wmf_svg_function;
    decltype(&::wmf_stream_create) wmf_stream_create;
    decltype(&::wmf_stream_destroy) wmf_stream_destroy;
    decltype(&::wmf_mem_open) wmf_mem_open;
    decltype(&::wmf_mem_close) wmf_mem_close;
    decltype(&::wmf_scan) wmf_scan;
    decltype(&::wmf_play) wmf_play;

    decltype(&::rsvg_handle_new_from_data) rsvg_handle_new_from_data;
    decltype(&::rsvg_handle_get_intrinsic_size_in_pixels) rsvg_handle_get_intrinsic_size_in_pixels;
    decltype(&::rsvg_handle_render_document) rsvg_handle_render_document;

    decltype(&::cairo_image_surface_create) cairo_image_surface_create;
    decltype(&::cairo_image_surface_get_data) cairo_image_surface_get_data;
    decltype(&::cairo_image_surface_get_stride) cairo_image_surface_get_stride;
    decltype(&::cairo_surface_status) cairo_surface_status;
    decltype(&::cairo_surface_flush) cairo_surface_flush;
    decltype(&::cairo_surface_mark_dirty) cairo_surface_mark_dirty;
    decltype(&::cairo_surface_destroy) cairo_surface_destroy;
    decltype(&::cairo_create) cairo_create;
    decltype(&::cairo_destroy) cairo_destroy;
    decltype(&::cairo_scale) cairo_scale;

    decltype(&::g_object_unref) g_object_unref;
    decltype(&::g_error_free) g_error_free;
    decltype(&::g_log_set_handler) g_log_set_handler;
};

// Loads the libraries once (any thread); null when one of them or of their functions
// is missing, and every metafile then plays nothing. LUMORA_TEST_SVG_LIBRARY, set only
// by the tests, names the library opened in place of the SVG renderer.
const MetafileApi* metafile_api_load();

}  // namespace plat
