/*
 * Runs print jobs through a single global job that stays open between keyword calls: start
 * document, start page, draw, end page, end document. Drawing goes to the device's page image,
 * except JPEG data, which waits in a list until print_end_page writes both to the document. A job
 * or page counts as open even when its start was refused, so the matching end routine still has
 * something to close. The status dialog is polled along the way, and a cancel stays set until the
 * next document starts. print_dib runs the sequence for one picture, joining a job or page that is
 * already open.
 */
#include "system/print/print_job.h"

#include <algorithm>
#include <cstring>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "graphics/image_inline.h"
#include "graphics/image_object.h"
#include "platform/files.h"
#include "platform/raster/blit.h"
#include "platform/raster/shapes.h"
#include "system/print/print_dialogs.h"
#include "system/print/printer.h"

namespace {

// Shared by the keywords, the blit hook and the context hook.
print_job g_job{};

constexpr const char* DEFAULT_TITLE = "Lumora";
// Largest width or height, in printer pixels, that print_stretch_dib accepts: 1048576.
constexpr int64_t MAX_EXTENT = int64_t{1} << 20;

// The printer's lengths are in hundredths of a millimetre, 2540 to the inch, and the document
// wants points, 72 to the inch: 21000 becomes about 595.3. The resolutions pass through unchanged.
plat::PrintPageGeometry page_geometry(const print_device* dc) {
    const plat::PrinterFacts& f = dc->facts;
    auto pt = [](int32_t hmm) { return hmm * 72.0 / 2540.0; };
    return {pt(f.page_width), pt(f.page_length), static_cast<double>(f.res_x), static_cast<double>(f.res_y),
            pt(f.margin_left), pt(f.margin_top)};
}

// The page is blank again for the next one.
void clear_page(script_context* ctx, print_device* dc) {
    // The waiting JPEGs are dropped even without a page image, or they would appear on the next
    // page.
    g_job.jpegs.clear();
    image_object* page = dc ? image_of(dc->page_image) : nullptr;
    if (page && page->bitmap)
        plat::surface_fill_rect(page->bitmap, plat::RasterRect{0, 0, page->bitmap->width, page->bitmap->height},
                                0xFFFFFF);
    (void)ctx;
}

// The picture an image holds: its kept file data, or its pixels.
print_picture picture_of_image(image_object* im) {
    // The result points into the image's own data, so the image must stay alive until printing is
    // done. A nonzero stored size is what tells file data from plain pixels.
    print_picture pic{};
    pic.width = image_header_width(im);
    pic.height = image_header_height(im);
    uint32_t size = image_header_size_image(im);
    if (size != 0) {
        std::memcpy(&pic.compression, im->header + 16, 4);
        pic.bytes = im->pixels;
        pic.size = size;
        pic.four_channels = im->four_channels != 0;
    } else {
        pic.pixels = im->dc;
    }
    return pic;
}

// A JPEG image drawn whole onto the printer page goes into the document as its bytes.
bool page_compressed_blit(script_context* ctx, image_object* target, int32_t x, int32_t y, int32_t w, int32_t h,
                          image_object* source, int32_t sx, int32_t sy) {
    print_device* dc = printer().dc;
    if (!dc || !target || !source || target->handle != dc->page_image) return false;
    print_picture pic = picture_of_image(source);
    // The file's bytes can only be placed whole, so a partial, scaled or flipped copy is declined,
    // as is four-channel data. Returning false means nothing was added to the page.
    if (pic.compression != IMAGE_COMPRESSION_JPEG || pic.four_channels || sx != 0 || sy != 0 || w != pic.width ||
        h != pic.height || source->text.flip_x || source->text.flip_y)
        return false;
    return print_stretch_dib(ctx, dc, print_rect{x, y, x + w, y + h}, pic) != 0;
}

// A job still open when the context goes is ended: what was drawn is printed.
void end_open_job(script_context* ctx) {
    // The page goes first so that its drawing reaches the document. The status is dropped, as no
    // keyword is waiting for it.
    int32_t status = 0;
    print_end_page(ctx, &status);
    print_end_doc(ctx, &status);
}

}  // namespace

print_job& print_job_state() { return g_job; }

bool print_job_check_cancel(script_context* ctx) {
    // The flag has to be kept because print_status_poll reports a cancel once and closes the
    // dialog.
    if (g_job.job_open && print_status_poll(ctx)) g_job.cancelled = true;
    return g_job.cancelled;
}

// Opens the job and picks where its output goes. With a job already open it returns 0 and leaves
// *status alone; otherwise it returns 1, even when *status reports a refusal.
int32_t print_start_doc(script_context* ctx, const char* name, int32_t* status) {
    print_job& j = g_job;
    if (j.job_open) return 0;
    print_device* dc = print_get_dc(ctx, false);
    const char* title = name && *name ? name : DEFAULT_TITLE;
    // The title is cut to 31 bytes, leaving room for the final zero.
    size_t n = std::min<size_t>(std::strlen(title), sizeof j.document_name - 1);
    std::memcpy(j.document_name, title, n);
    j.document_name[n] = 0;
    // The status dialog names the document as the script gave it (a one-shot print's
    // is empty), and the printer.
    print_status_open(ctx, name ? name : "", dc ? dc->facts.name : std::string(), dc ? dc->facts.port : std::string());
    j.cancelled = false;
    if (!dc) {
        // Without a printer there is nothing to attach the job to.
        *status = PRINT_ABORT_PROC;
        // Marked open without a document, so print_end_doc can still close the dialog and end the
        // job.
        j.job_open = true;
        return 1;
    }
    std::string out = print_output_file(ctx);
    j.request = print_request();
    j.queue.clear();
    j.spool.clear();
    std::string path;
    // An output file is written as PDF and never queued. Otherwise a spool file is written in the
    // printer's format and submitted at the end. A file-only device without an output file gets no
    // path, and so no document.
    if (!out.empty()) {
        path = plat::path_from_windows(out.c_str());
        j.format = plat::PrintFormat::pdf;
    } else if (!dc->file_only) {
        j.spool = plat::print_spool_file();
        path = j.spool;
        j.queue = dc->facts.name;
        j.format = dc->facts.postscript ? plat::PrintFormat::postscript : plat::PrintFormat::pdf;
    }
    j.doc = path.empty() ? nullptr : plat::print_document_open(path.c_str(), j.format);
    if (!j.doc) {
        // The spool name is cleared along with the file, so the end of the job does not handle it
        // again.
        plat::print_spool_remove(j.spool);
        j.spool.clear();
        *status = PRINT_DOC_REFUSED;
    }
    j.job_open = true;
    return 1;
}

int32_t print_start_page(script_context* ctx, int32_t* status) {
    print_job& j = g_job;
    if (j.page_open) return 0;
    print_device* dc = print_get_dc(ctx, false);
    print_status_page();
    print_job_check_cancel(ctx);
    // A refusal is only reported: the page still opens below, and print_end_page must be called to
    // close it.
    if (!dc || !j.doc || j.cancelled || !print_page_image(ctx, dc)) *status = PRINT_PAGE_REFUSED;
    j.page_open = true;
    return 1;
}

// Writes the page image and the waiting JPEGs to the document, then blanks both for the next page.
// Returns 0 with *status untouched when no page is open.
int32_t print_end_page(script_context* ctx, int32_t* status) {
    print_job& j = g_job;
    if (!j.page_open) return 0;
    print_device* dc = printer().dc;
    image_object* page = dc ? image_of(dc->page_image) : nullptr;
    bool ok = false;
    // A cancelled job prints nothing more.
    print_job_check_cancel(ctx);
    if (j.doc && page && page->bitmap && !j.cancelled) {
        // These entries point into the bytes held by j.jpegs, so the page must be written before
        // clear_page empties that list.
        std::vector<plat::PrintJpeg> pics;
        for (const print_page_jpeg& p : j.jpegs)
            pics.push_back({p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.width, p.height,
                            static_cast<double>(p.dest.left), static_cast<double>(p.dest.top),
                            static_cast<double>(p.dest.right), static_cast<double>(p.dest.bottom)});
        ok = plat::print_document_page(j.doc, page_geometry(dc), page->bitmap, pics.data(),
                                       static_cast<int32_t>(pics.size()));
    }
    // Also reached when the job was cancelled or has no document.
    if (!ok) *status = PRINT_END_PAGE_FAILED;
    clear_page(ctx, dc);
    j.page_open = false;
    return 1;
}

// Closes the document and, for a spooled job, hands it to the queue. A job without a document
// still ends here, with PRINT_END_DOC_FAILED.
int32_t print_end_doc(script_context* ctx, int32_t* status) {
    print_job& j = g_job;
    if (!j.job_open) return 0;
    // A page still open is part of the job.
    if (j.page_open) print_end_page(ctx, status);
    bool ok = false;
    // The last chance to notice a cancel, since the dialog is closed next.
    print_job_check_cancel(ctx);
    print_status_close();
    if (j.doc) {
        // A cancelled job leaves no document, and its end reports the failure.
        ok = plat::print_document_close(j.doc, j.cancelled) && !j.cancelled;
        j.doc = nullptr;
        // Submitted only after the document closed without error. With an output file the spool
        // name is empty and the work is already done.
        if (ok && !j.spool.empty())
            ok = plat::printer_submit(j.queue.c_str(), j.spool.c_str(), j.document_name,
                                      j.format == plat::PrintFormat::pdf ? "application/pdf" : "application/postscript",
                                      j.request);
    }
    // Must follow the submission, which reads the file by this path.
    plat::print_spool_remove(j.spool);
    j.spool.clear();
    // Replaces an earlier status: a page failure of 16 becomes 17 when the document fails too.
    if (!ok) *status = PRINT_END_DOC_FAILED;
    j.job_open = false;
    return 1;
}

// Returns the height drawn, so a nonzero result means success.
int32_t print_stretch_dib(script_context* ctx, print_device* dc, const print_rect& r, const print_picture& pic) {
    // A rectangle no page could hold (absurd layout values) draws nothing.
    int64_t w64 = int64_t{r.right} - r.left, h64 = int64_t{r.bottom} - r.top;
    // The differences are taken in 64 bits because two extreme 32-bit edges could overflow; past
    // this check they fit in 32.
    if (w64 <= 0 || h64 <= 0 || w64 > MAX_EXTENT || h64 > MAX_EXTENT) return 0;
    auto w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
    image_object* page = print_page_image(ctx, dc);
    if (!page || !page->bitmap) return 0;
    if (pic.compression == IMAGE_COMPRESSION_JPEG && !pic.four_channels && pic.bytes && pic.size > 0 &&
        pic.width > 0 && pic.height > 0) {
        // The document takes the JPEG data as they are. CMYK data are drawn as their
        // pixels: their inverted (Adobe) samples would print as a negative.
        g_job.jpegs.push_back({std::vector<uint8_t>(pic.bytes, pic.bytes + pic.size), pic.width, pic.height, r});
        // Counts as drawn although the bytes reach the document only in print_end_page.
        return h;
    }
    plat::Surface* decoded = nullptr;
    const plat::Surface* src = pic.pixels;
    if (pic.compression != IMAGE_COMPRESSION_NONE && pic.bytes && pic.size > 0) {
        // Other kept data is drawn as its pixels; a metafile at the size it is printed.
        bool metafile = pic.compression == IMAGE_COMPRESSION_METAFILE;
        decoded = image_inline_decode(pic.compression, pic.bytes, pic.size, metafile ? w : pic.width,
                                      metafile ? h : pic.height);
        src = decoded;
    }
    // src is null when decoding failed or the picture has no pixels, and the result is then 0.
    bool ok = src && plat::surface_stretch(page->bitmap, r.left, r.top, w, h, src, 0, 0, src->width, src->height,
                                           plat::RasterOp::copy);
    // Frees only what was decoded here; the caller's pixels are left alone.
    plat::surface_destroy(decoded);
    return ok ? h : 0;
}

int32_t print_dib(script_context* ctx, const print_picture* pic, const print_layout& layout, const char* name) {
    if (!pic) return PRINT_NO_PICTURE;
    print_device* dc = print_get_dc(ctx, false);
    if (!dc) return PRINT_NO_PRINTER;
    // Refusals at the start are not returned directly; they show up when drawing or ending fails.
    int32_t ignored = 0;
    int32_t started_doc = print_start_doc(ctx, name, &ignored);
    // Both results are 0 when the script had already opened the job or page, which keeps print_dib
    // from ending them.
    int32_t started_page = print_start_page(ctx, &ignored);
    int32_t status = PRINT_OK;
    print_rect r{};
    print_page_metrics m{static_cast<double>(dc->facts.res_x), static_cast<double>(dc->facts.res_y),
                         static_cast<double>(dc->pixels_x), static_cast<double>(dc->pixels_y)};
    if (print_job_check_cancel(ctx) || !print_layout_rect(m, layout, pic->width, pic->height, &r) ||
        print_stretch_dib(ctx, dc, r, *pic) == 0)
        status = PRINT_DRAW_FAILED;
    // May replace PRINT_DRAW_FAILED with the page's own failure code.
    if (started_page) print_end_page(ctx, &status);
    if (started_doc && !g_job.cancelled) print_end_doc(ctx, &status);
    return status;
}

void kw_printstart(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[256] = "";
    if (n > 0) cell_format(ctx, name, ctx->stack_top[0], sizeof name);
    arg_drop(ctx, n);
    // Stays PRINT_OK when a job is already open, because print_start_doc then changes nothing.
    int32_t status = PRINT_OK;
    print_start_doc(ctx, name, &status);
    vm_push_int(ctx, status);
}

void kw_printstartpage(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    int32_t status = PRINT_OK;
    print_start_page(ctx, &status);
    vm_push_int(ctx, status);
}

void kw_printendpage(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    int32_t status = PRINT_OK;
    print_end_page(ctx, &status);
    vm_push_int(ctx, status);
}

void kw_printend(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    int32_t status = PRINT_OK;
    print_end_doc(ctx, &status);
    vm_push_int(ctx, status);
}

void kw_printimage(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    uint32_t handle = image_arg_take(ctx);
    n--;
    image_object* im = image_of(handle);
    if (!im) {
        arg_drop(ctx, n);
        return;
    }
    print_layout layout = print_parse_layout(ctx, n);
    print_picture pic = picture_of_image(im);
    int32_t status = print_dib(ctx, &pic, layout, "");
    // Held until now because the picture points into the image's pixels or file bytes.
    cell_release(cell_ref(handle));
    vm_push_int(ctx, status);
}

void print_job_register() {
    // Connects the two functions that no keyword calls: one ends an open job with its context, the
    // other lets image copies onto the page keep their JPEG data.
    context_hooks_add({nullptr, nullptr, end_open_job});
    image_set_compressed_blit(page_compressed_blit);
}
