#include "platform/metafile_render.h"

#include "platform/metafile_library.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace plat {

namespace {

// Cairo's largest image side.
constexpr int32_t CAIRO_MAX_SIDE = 32767;

struct CairoSurfaceFree {
    const MetafileApi* m;
    void operator()(cairo_surface_t* s) const { m->cairo_surface_destroy(s); }
};
struct CairoFree {
    const MetafileApi* m;
    void operator()(cairo_t* c) const { m->cairo_destroy(c); }
};
struct GObjectFree {
    const MetafileApi* m;
    void operator()(RsvgHandle* h) const { m->g_object_unref(h); }
};
struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

// An RGB24 copy of the target, drawn on and copied back; the fourth byte of each
// pixel stays what it was.
class Canvas {
public:
    Canvas(const MetafileApi& m, const PixelTarget& t) : m_(m), target_(t), surface_(nullptr, {&m}), cr_(nullptr, {&m}) {
        if (t.width <= 0 || t.height <= 0 || t.width > CAIRO_MAX_SIDE || t.height > CAIRO_MAX_SIDE || !t.top) return;
        surface_.reset(m_.cairo_image_surface_create(CAIRO_FORMAT_RGB24, t.width, t.height));
        if (m_.cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
            surface_.reset();
            return;
        }
        m_.cairo_surface_flush(surface_.get());
        uint8_t* data = m_.cairo_image_surface_get_data(surface_.get());
        int32_t stride = m_.cairo_image_surface_get_stride(surface_.get());
        for (int32_t y = 0; y < t.height; y++)
            std::memcpy(data + static_cast<ptrdiff_t>(y) * stride, row(y), static_cast<size_t>(t.width) * 4);
        m_.cairo_surface_mark_dirty(surface_.get());
        cr_.reset(m_.cairo_create(surface_.get()));
    }

    cairo_t* cr() const { return cr_ ? cr_.get() : nullptr; }

    void copy_back() {
        if (!cr_) return;
        cr_.reset();
        m_.cairo_surface_flush(surface_.get());
        const uint8_t* data = m_.cairo_image_surface_get_data(surface_.get());
        int32_t stride = m_.cairo_image_surface_get_stride(surface_.get());
        for (int32_t y = 0; y < target_.height; y++) {
            const uint8_t* from = data + static_cast<ptrdiff_t>(y) * stride;
            uint8_t* to = row(y);
            for (int32_t x = 0; x < target_.width; x++) {
                to[4 * x] = from[4 * x];
                to[4 * x + 1] = from[4 * x + 1];
                to[4 * x + 2] = from[4 * x + 2];
            }
        }
    }

private:
    uint8_t* row(int32_t y) const { return target_.top + static_cast<ptrdiff_t>(y) * target_.stride; }

    const MetafileApi& m_;
    PixelTarget target_;
    std::unique_ptr<cairo_surface_t, CairoSurfaceFree> surface_;
    std::unique_ptr<cairo_t, CairoFree> cr_;
};

// librsvg and the libraries under it (GdkPixbuf for embedded bitmaps, Pango for
// text) report through GLib's log; a damaged picture must not print.
void silence_glib(const MetafileApi& m) {
    static const bool done = [&m] {
        for (const char* domain : {"librsvg", "GdkPixbuf", "Pango"})
            m.g_log_set_handler(domain,
                              static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                              [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        return true;
    }();
    (void)done;
}

// Draws an SVG document: its own size stretched over width x height when `stretch`,
// else at its own size.
bool draw_svg(const MetafileApi& m, const char* svg, size_t length, const PixelTarget& target, bool stretch) {
    silence_glib(m);
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, GObjectFree> handle(
        m.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), length, &error), {&m});
    if (error) m.g_error_free(error);
    if (!handle) return false;
    double sw = target.width, sh = target.height;
    if (stretch) {
        gdouble w = 0, h = 0;
        if (!m.rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h) || !(w > 0) || !(h > 0)) return false;
        sw = w;
        sh = h;
    }
    Canvas canvas(m, target);
    if (!canvas.cr()) return false;
    m.cairo_scale(canvas.cr(), target.width / sw, target.height / sh);
    RsvgRectangle viewport{0, 0, sw, sh};
    error = nullptr;
    gboolean ok = m.rsvg_handle_render_document(handle.get(), canvas.cr(), &viewport, &error);
    if (error) m.g_error_free(error);
    canvas.copy_back();
    return ok;
}

// Closes a libwmf session, whatever state it reached.
struct WmfSession {
    const MetafileApi& m;
    wmfAPI* api = nullptr;
    bool opened = false;
    wmfStream* out = nullptr;
    ~WmfSession() {
        if (!api) return;
        if (out) {
            char* text = nullptr;
            unsigned long length = 0;
            m.wmf_stream_destroy(api, out, &text, &length);  // the text is the API's, freed with it
        }
        if (opened) m.wmf_mem_close(api);
        m.wmf_api_destroy(api);
    }
};

// The device writes each bitmap with its destination size as width and height and
// a transform that scales by destination over source size once more; the bitmap is
// also fitted keeping its aspect ratio. Gives each the source size instead, so that
// the transform alone places it, stretched over its destination.
void fix_wmf_images(std::string& svg) {
    static constexpr char tag[] = "<image x=\"";
    for (size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1)) {
        double x = 0, y = 0, w = 0, h = 0, a = 0, d = 0, e = 0, f = 0;
        int used = 0;
        if (std::sscanf(svg.c_str() + at, "<image x=\"%lf\" y=\"%lf\" width=\"%lf\" height=\"%lf\" transform=\"matrix(%lf 0 0 %lf %lf %lf)\"%n",
                        &x, &y, &w, &h, &a, &d, &e, &f, &used) != 8 || used <= 0 || a == 0 || d == 0)
            continue;
        char text[400];
        int n = std::snprintf(text, sizeof text,
                              "<image x=\"%f\" y=\"%f\" width=\"%f\" height=\"%f\" preserveAspectRatio=\"none\" "
                              "transform=\"matrix(%f 0 0 %f %f %f)\"",
                              x / a, y / d, w / std::fabs(a), h / std::fabs(d), a, d, e, f);
        if (n <= 0 || n >= static_cast<int>(sizeof text)) continue;
        svg.replace(at, static_cast<size_t>(used), text, static_cast<size_t>(n));
    }
}

}  // namespace

bool metafile_play_emf(const uint8_t* bytes, size_t size, const PixelTarget& target) {
    if (!bytes || size == 0 || target.width <= 0 || target.height <= 0) return false;
    const MetafileApi* m = metafile_api_load();
    if (!m) return false;
    // The converter takes a writable buffer; it gets a copy of its own.
    std::vector<char> copy(bytes, bytes + size);
    generatorOptions options{};
    options.nameSpace = nullptr;  // plain element names
    options.verbose = false;
    options.emfplus = false;  // GDI plays the plain records of a dual picture
    options.svgDelimiter = true;
    options.imgWidth = 0;  // the picture's own bounds; stretched below
    options.imgHeight = 0;
    char* out = nullptr;
    size_t out_length = 0;
    int ok = m->emf2svg(copy.data(), copy.size(), &out, &out_length, &options);
    std::unique_ptr<char, MallocFree> svg(out);
    if (!ok || !svg || out_length == 0) return false;
    // Bitmaps are stretched over their destination, not fitted keeping their aspect.
    std::string text(svg.get(), out_length);
    if (text.find("preserveAspectRatio") == std::string::npos) {
        static constexpr char tag[] = "<image ";
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
            text.insert(at + sizeof tag - 1, "preserveAspectRatio=\"none\" ");
    }
    return draw_svg(*m, text.data(), text.size(), target, true);
}

bool metafile_play_wmf(const uint8_t* bytes, size_t size, const WmfFrame& frame, const PixelTarget& target) {
    if (!bytes || size == 0 || size > static_cast<size_t>(INT32_MAX) || target.width <= 0 || target.height <= 0)
        return false;
    const MetafileApi* m = metafile_api_load();
    if (!m) return false;
    std::vector<unsigned char> copy(bytes, bytes + size);
    WmfSession s{*m};
    wmfAPI_Options options{};
    options.function = m->wmf_svg_function;
    unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (m->wmf_api_create(&s.api, flags, &options) != wmf_E_None) return false;
    if (m->wmf_mem_open(s.api, copy.data(), static_cast<long>(copy.size())) != wmf_E_None) return false;
    s.opened = true;
    wmfD_Rect box{};
    if (m->wmf_scan(s.api, 0, &box) != wmf_E_None) return false;
    // The player's units are points for a placeable file and logical units otherwise.
    if (frame.known) {
        double k = frame.units_per_inch ? 72.0 / frame.units_per_inch : 1.0;
        box.TL.x = static_cast<float>(frame.left * k);
        box.TL.y = static_cast<float>(frame.top * k);
        box.BR.x = static_cast<float>(frame.right * k);
        box.BR.y = static_cast<float>(frame.bottom * k);
    }
    if (!(box.BR.x > box.TL.x) || !(box.BR.y > box.TL.y)) return false;
    wmf_svg_t* device = WMF_SVG_GetData(s.api);
    s.out = m->wmf_stream_create(s.api, nullptr);
    if (!s.out) return false;
    device->out = s.out;
    device->Description = const_cast<char*>("");
    device->bbox = box;
    device->width = static_cast<unsigned int>(target.width);
    device->height = static_cast<unsigned int>(target.height);
    device->flags |= WMF_SVG_INLINE_IMAGES;  // bitmaps stay inside the document, never in files
    if (m->wmf_play(s.api, 0, &box) != wmf_E_None) return false;
    char* text = nullptr;
    unsigned long length = 0;
    m->wmf_stream_destroy(s.api, s.out, &text, &length);  // the text is the API's, freed with it
    s.out = nullptr;
    if (!text || length == 0) return false;
    // The device links embedded bitmaps with xlink:href but does not declare the
    // prefix, which the SVG parser refuses: declare it on the root element.
    std::string svg(text, length);
    static constexpr char root[] = "<svg ";
    size_t at = svg.find(root);
    if (at != std::string::npos && svg.find("xmlns:xlink") == std::string::npos)
        svg.insert(at + sizeof root - 1, "xmlns:xlink=\"http://www.w3.org/1999/xlink\" ");
    fix_wmf_images(svg);
    return draw_svg(*m, svg.data(), svg.size(), target, false);
}

}  // namespace plat
