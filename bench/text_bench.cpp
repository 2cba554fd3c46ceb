// Text: 1 MB of prose laid out and drawn wrapped into a 1920 x 1080 image with a
// 16-pixel bitmap font (Arial as the tests pin it, made by fontdefine), and textwidth
// of 100,000 short texts; beside cairo drawing the same prose, wrapped at the same
// width by its own measuring, with the same face and size through FreeType (the peer).
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/instance.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "engine/sysvar_ids.h"
#include "graphics/image_object.h"
#include "present/fonts/winfont.h"
#include "present/text/text_layout.h"

namespace {

// About 1 MB of words of 2 to 9 letters in sentences.
const std::string& prose() {
    // Built on the first call and then shared by reference, so every benchmark here works on the
    // same words. The fixed seed gives the same text in each run.
    static const std::string text = [] {
        std::string s;
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        int words = 0;
        while (s.size() < (1u << 20)) {
            // The high half of the state is used because the low bits of such a generator repeat
            // after short periods. The remainder is 0 to 7, which gives 2 to 9 letters.
            int n = 2 + static_cast<int>(next() >> 16) % 8;
            for (int i = 0; i < n; i++) s += static_cast<char>('a' + (next() >> 16) % 26);
            // Words 12, 24, 36 and so on end a sentence; the others are followed by a single
            // space. There are no line breaks, so every new line comes from wrapping.
            s += ++words % 12 == 0 ? ". " : " ";
        }
        return s;
    }();
    return text;
}

// Owns a script context and a borrowed pointer to its current image, with the bitmap font already
// selected. Each benchmark builds its own, outside the timed loop.
struct engine {
    script_context* ctx;
    image_object* im = nullptr;
    engine() {
        // The final 0 keeps a value already set in the environment, so a caller can choose other
        // fonts or another video mode.
        setenv("FONTCONFIG_FILE", LUMORA_BENCH_FONTS, 0);
        setenv("LUMORA_VIDEO", "headless", 0);
        subsystems_register();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        // Both sizes are stored before the current image is asked for; nothing else here tells the
        // engine to use 1920 x 1080.
        ctx->sysvars[SV_windowsizex] = cell_from_int32(1920);
        ctx->sysvars[SV_windowsizey] = cell_from_int32(1080);
        im = image_get_current(ctx);
        // Calls the keyword as a script would: a marker, then the arguments from last to first, so
        // that the first one, "bench", ends on top of the stack.
        vm_push_marker(ctx);
        vm_push(ctx, cell_from_int64(16));
        vm_push(ctx, text_cell(ctx, "Arial", 5));
        vm_push(ctx, text_cell(ctx, "bench", 5));
        kw_fontdefine(ctx);
        font_render_all(font_of(im->text.font_ref));
    }
    ~engine() {
        script_context_release(&ctx);
        obj_table_free_all();
    }
};

void BM_DrawProseWrapped(benchmark::State& state) {
    engine e;
    const std::string& text = prose();
    text_span span{reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())};
    for (auto _ : state) {
        // Each pass starts again at the top left, so that it lays out the same lines as the one
        // before.
        e.im->text.cursor_x = e.im->text.cursor_y = 0;
        text_draw(e.ctx, &e.im->text, e.im, span, 0, false, 0, 1919);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DrawProseWrapped)->Unit(benchmark::kMillisecond);

void BM_TextWidthShortTexts(benchmark::State& state) {
    engine e;
    std::vector<std::string> texts;
    const std::string& p = prose();
    size_t chars = 0;
    for (size_t at = 0; texts.size() < 100000; at += 11) {
        // Starts stay at least 17 bytes before the end and lengths run from 4 to 15, so no piece
        // is cut short. With steps of 11 the lengths go 4, 15, 14, 13 and so on through all twelve
        // values.
        texts.push_back(p.substr(at % (p.size() - 16), 4 + at % 12));
        chars += texts.back().size();
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& t : texts)
            sum += text_width(e.ctx, &e.im->text,
                              {reinterpret_cast<const uint8_t*>(t.data()), static_cast<int32_t>(t.size())}, false);
        benchmark::DoNotOptimize(sum);
    }
    // chars is the total for one iteration; the flag multiplies it by the iteration count before
    // dividing by the time.
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TextWidthShortTexts)->Unit(benchmark::kMillisecond);

// The peer: cairo with the same font file at the same size, bi-level, wrapping by
// measuring each word with cairo's text extents.
void BM_CairoProseWrapped(benchmark::State& state) {
    engine e;  // only to learn which file the face maps to
    std::string file = plat::system_font_file(font_of(e.im->text.font_ref)->gdi_font);
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // Both FreeType calls return 0 on success, and the face is opened only if the library started.
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, file.c_str(), 0, &face)) {
        state.SkipWithError("no font");
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_set_font_face(cr, cf);
    cairo_set_font_size(cr, 16);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_set_font_options(cr, options);
    cairo_set_source_rgb(cr, 1, 1, 1);
    const std::string& text = prose();
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    for (auto _ : state) {
        // Cairo places text by its baseline, so the first line sits one ascent below the top edge.
        double y = fe.ascent;
        std::string line, word;
        double width = 0, space = 0;
        cairo_text_extents_t te;
        cairo_text_extents(cr, " ", &te);
        // A space has no ink, so its advance is used and not its extent width.
        space = te.x_advance;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            word.assign(text, at, end - at);
            cairo_text_extents(cr, word.c_str(), &te);
            // With 1880 pixels used and a space of 4, a word of 40 makes 1924 and wraps, while one
            // of 30 makes 1914 and stays. The test for an empty line lets a word wider than the
            // image stand alone instead of drawing a blank line first.
            if (!line.empty() && width + space + te.x_advance > 1920) {
                cairo_move_to(cr, 0, y);
                cairo_show_text(cr, line.c_str());
                // y is not checked against the height, so lines below the image are still handed
                // to cairo, which clips them.
                y += fe.height;
                line.clear();
                width = 0;
            }
            if (!line.empty()) {
                line += ' ';
                width += space;
            }
            line += word;
            width += te.x_advance;
            at = end + 1;
        }
        // The loop draws a line only when the next word does not fit, so the last one is still
        // waiting here.
        cairo_move_to(cr, 0, y);
        cairo_show_text(cr, line.c_str());
        cairo_surface_flush(surface);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_font_face_destroy(cf);
    cairo_surface_destroy(surface);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_CairoProseWrapped)->Unit(benchmark::kMillisecond);

}  // namespace
