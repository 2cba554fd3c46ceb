/*
 * Writes printed pages to a PDF or PostScript file through cairo, which is loaded at run time. A
 * caller opens a document on a path, adds pages one after another and closes it, which finishes
 * the file and either keeps or deletes it. Each page combines a raster, cut down to its non-white
 * part, with JPEG pictures drawn over it in the same printer pixels. The first failed page marks
 * the document as failed: later pages are refused and closing removes the file.
 */
#include "platform/print_document.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/library_symbols.h"

namespace plat {

namespace {

struct CairoApi {
    decltype(&::cairo_pdf_surface_create) pdf_surface_create;
    decltype(&::cairo_pdf_surface_set_size) pdf_surface_set_size;
    decltype(&::cairo_ps_surface_create) ps_surface_create;
    decltype(&::cairo_ps_surface_set_size) ps_surface_set_size;
    decltype(&::cairo_image_surface_create) image_surface_create;
    decltype(&::cairo_image_surface_create_for_data) image_surface_create_for_data;
    decltype(&::cairo_surface_set_mime_data) surface_set_mime_data;
    decltype(&::cairo_surface_status) surface_status;
    decltype(&::cairo_surface_finish) surface_finish;
    decltype(&::cairo_surface_destroy) surface_destroy;
    decltype(&::cairo_create) create;
    decltype(&::cairo_destroy) destroy;
    decltype(&::cairo_status) status;
    decltype(&::cairo_save) save;
    decltype(&::cairo_restore) restore;
    decltype(&::cairo_translate) translate;
    decltype(&::cairo_scale) scale;
    decltype(&::cairo_rectangle) rectangle;
    decltype(&::cairo_clip) clip;
    decltype(&::cairo_set_source_surface) set_source_surface;
    decltype(&::cairo_get_source) get_source;
    decltype(&::cairo_pattern_set_filter) pattern_set_filter;
    decltype(&::cairo_paint) paint;
    decltype(&::cairo_show_page) show_page;
};

CairoApi api;
bool loaded = false;

// Looks up every function even after a miss, as each lookup stands before "&& ok"; one missing
// symbol makes the whole table unusable.
bool load_all() {
    void* lib = library_open("libcairo.so.2");
    if (!lib) return false;
    bool ok = true;
    ok = library_take(lib, "cairo_pdf_surface_create", &api.pdf_surface_create) && ok;
    ok = library_take(lib, "cairo_pdf_surface_set_size", &api.pdf_surface_set_size) && ok;
    ok = library_take(lib, "cairo_ps_surface_create", &api.ps_surface_create) && ok;
    ok = library_take(lib, "cairo_ps_surface_set_size", &api.ps_surface_set_size) && ok;
    ok = library_take(lib, "cairo_image_surface_create", &api.image_surface_create) && ok;
    ok = library_take(lib, "cairo_image_surface_create_for_data", &api.image_surface_create_for_data) && ok;
    ok = library_take(lib, "cairo_surface_set_mime_data", &api.surface_set_mime_data) && ok;
    ok = library_take(lib, "cairo_surface_status", &api.surface_status) && ok;
    ok = library_take(lib, "cairo_surface_finish", &api.surface_finish) && ok;
    ok = library_take(lib, "cairo_surface_destroy", &api.surface_destroy) && ok;
    ok = library_take(lib, "cairo_create", &api.create) && ok;
    ok = library_take(lib, "cairo_destroy", &api.destroy) && ok;
    ok = library_take(lib, "cairo_status", &api.status) && ok;
    ok = library_take(lib, "cairo_save", &api.save) && ok;
    ok = library_take(lib, "cairo_restore", &api.restore) && ok;
    ok = library_take(lib, "cairo_translate", &api.translate) && ok;
    ok = library_take(lib, "cairo_scale", &api.scale) && ok;
    ok = library_take(lib, "cairo_rectangle", &api.rectangle) && ok;
    ok = library_take(lib, "cairo_clip", &api.clip) && ok;
    ok = library_take(lib, "cairo_set_source_surface", &api.set_source_surface) && ok;
    ok = library_take(lib, "cairo_get_source", &api.get_source) && ok;
    ok = library_take(lib, "cairo_pattern_set_filter", &api.pattern_set_filter) && ok;
    ok = library_take(lib, "cairo_paint", &api.paint) && ok;
    ok = library_take(lib, "cairo_show_page", &api.show_page) && ok;
    return ok;
}

// The smallest rectangle of a 32-bit surface outside which every pixel is white.
RasterRect ink_bounds(const Surface* s) {
    RasterRect r{s->width, s->height, 0, 0};
    for (int32_t y = 0; y < s->height; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(surface_row(s, y));
        int32_t x = 0;
        while (x < s->width && (row[x] & 0xFFFFFFu) == 0xFFFFFFu) x++;
        if (x == s->width) continue;
        // Needs no lower bound, because the pixel at x is known not to be white and stops the
        // loop.
        int32_t last = s->width - 1;
        while ((row[last] & 0xFFFFFFu) == 0xFFFFFFu) last--;
        r.left = std::min(r.left, x);
        r.right = std::max(r.right, last + 1);
        r.top = std::min(r.top, y);
        r.bottom = y + 1;
    }
    return r;
}

const CairoApi* cairo() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

}  // namespace

std::string print_spool_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/lumora-print-XXXXXX";
    // Replaces the X's in place and creates the file, so the name is already taken when cairo
    // later opens it by path.
    int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

void print_spool_remove(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

// Made by print_document_open and owned by the caller until print_document_close, which frees it.
// Once failed is set it is never cleared.
struct PrintDocument {
    const CairoApi* c;
    cairo_surface_t* surface;
    PrintFormat format;
    std::string path;
    bool failed;
};

PrintDocument* print_document_open(const char* path, PrintFormat format) {
    const CairoApi* c = cairo();
    if (!c || !path || !*path) return nullptr;
    // The size is set again for every page.
    cairo_surface_t* s = format == PrintFormat::pdf ? c->pdf_surface_create(path, 595, 842)
                                                    : c->ps_surface_create(path, 595, 842);
    // Cairo reports failure through the status of a surface that it returns in any case, and that
    // surface must be destroyed too.
    if (c->surface_status(s) != CAIRO_STATUS_SUCCESS) {
        c->surface_destroy(s);
        return nullptr;
    }
    return std::make_unique<PrintDocument>(PrintDocument{c, s, format, path, false}).release();
}

bool print_document_page(PrintDocument* doc, const PrintPageGeometry& page, const Surface* raster,
                         const PrintJpeg* jpegs, int32_t jpeg_count) {
    if (!doc || doc->failed) return false;
    const CairoApi* c = doc->c;
    // The size has to be set before anything is drawn on the page, as it applies to the current
    // page and those after it.
    if (doc->format == PrintFormat::pdf) c->pdf_surface_set_size(doc->surface, page.width_pt, page.height_pt);
    else c->ps_surface_set_size(doc->surface, page.width_pt, page.height_pt);
    cairo_t* cr = c->create(doc->surface);
    // Printer pixels from the printable area's corner.
    c->translate(cr, page.origin_x_pt, page.origin_y_pt);
    // From here on one unit is one printer pixel: at 600 dots per inch, 600 units make 72 points,
    // or one inch. The translation comes first, so the origin is still measured in points.
    c->scale(cr, 72.0 / page.res_x, 72.0 / page.res_y);
    cairo_surface_t* image = nullptr;
    // ink_bounds reads whole 32-bit pixels, so a raster of another depth counts as having no ink.
    RasterRect ink = raster && raster->bits == 32 && raster->pixels ? ink_bounds(raster) : RasterRect{0, 0, 0, 0};
    // The clip stays in force for the JPEG pictures as well, so nothing is drawn outside the
    // raster's area.
    c->rectangle(cr, 0, 0, raster ? raster->width : 0, raster ? raster->height : 0);
    c->clip(cr);
    if (!raster_rect_empty(ink)) {
        // Only the part that is not blank paper goes into the document. The rows are
        // stored bottom row first: the picture is drawn flipped.
        uint8_t* first = surface_row(raster, ink.bottom - 1) + static_cast<ptrdiff_t>(ink.left) * 4;
        image = c->image_surface_create_for_data(first, CAIRO_FORMAT_RGB24, ink.right - ink.left,
                                                 ink.bottom - ink.top, raster->stride);
        c->save(cr);
        c->translate(cr, ink.left, ink.bottom);
        c->scale(cr, 1, -1);
        c->set_source_surface(cr, image, 0, 0);
        // Keeps pixel edges hard where smoothing would blur text and thin lines.
        c->pattern_set_filter(c->get_source(cr), CAIRO_FILTER_NEAREST);
        c->paint(cr);
        c->restore(cr);
    }
    for (int32_t i = 0; i < jpeg_count; i++) {
        const PrintJpeg& j = jpegs[i];
        if (!j.bytes || j.size == 0 || j.width <= 0 || j.height <= 0) continue;
        // Cairo may hold on to the bytes after this function has returned, so it gets a copy of
        // its own, with std::free to release it.
        auto* copy = static_cast<unsigned char*>(std::malloc(j.size));
        if (!copy) continue;
        std::memcpy(copy, j.bytes, j.size);
        // The pixels are never read: the document takes the JPEG bytes.
        cairo_surface_t* pic = c->image_surface_create(CAIRO_FORMAT_RGB24, j.width, j.height);
        // On success cairo owns the copy. On failure it does not call std::free, so the copy is
        // released here.
        if (c->surface_set_mime_data(pic, CAIRO_MIME_TYPE_JPEG, copy, j.size, std::free, copy) !=
            CAIRO_STATUS_SUCCESS)
            std::free(copy);
        c->save(cr);
        c->translate(cr, j.left, j.top);
        // Stretches the picture to its target box: 200 pixels between left 100 and right 500 are
        // scaled by 2.
        c->scale(cr, (j.right - j.left) / j.width, (j.bottom - j.top) / j.height);
        c->set_source_surface(cr, pic, 0, 0);
        c->paint(cr);
        c->restore(cr);
        c->surface_destroy(pic);
    }
    // Finishes the page while the raster's surface is still usable. The status is read afterwards
    // so that errors from writing the page are caught too.
    c->show_page(cr);
    bool ok = c->status(cr) == CAIRO_STATUS_SUCCESS && c->surface_status(doc->surface) == CAIRO_STATUS_SUCCESS;
    c->destroy(cr);
    if (image) {
        // The raster is drawn again for the next page: cairo lets go of it here.
        c->surface_finish(image);
        c->surface_destroy(image);
    }
    if (!ok) doc->failed = true;
    return ok;
}

// Consumes doc whatever the outcome. True means that the file is complete and was kept, so an
// aborted document gives false even when it was written without error.
bool print_document_close(PrintDocument* doc, bool abort) {
    if (!doc) return false;
    std::unique_ptr<PrintDocument> owner(doc);
    const CairoApi* c = doc->c;
    // Finishing writes the end of the file and can still fail, so the status is read after it and
    // before the surface is destroyed.
    c->surface_finish(doc->surface);
    bool ok = !doc->failed && c->surface_status(doc->surface) == CAIRO_STATUS_SUCCESS;
    c->surface_destroy(doc->surface);
    if (abort || !ok) ::unlink(doc->path.c_str());
    return ok && !abort;
}

}  // namespace plat
