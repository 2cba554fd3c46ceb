// Rich text: 1 MB of HTML (paragraphs, lists, bold and coloured runs) laid out and drawn
// into a 1920 x 1080 image, beside the same words as plain text in the HTML's body font
// (the peer). The system fonts are pinned by the tests' fontconfig file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_engine.h"
#include "engine/variables.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "present/fonts/font_object.h"
#include "present/text/html_reader.h"
#include "present/text/text_layout.h"

namespace {

struct rich_bench {
    bench_engine e;
    image_object* im = nullptr;
    std::string html, plain;
    rich_bench() {
        setenv("FONTCONFIG_FILE", LUMORA_BENCH_FONTS, 0);
        setenv("LUMORA_VIDEO", "headless", 0);
        graphics_state* g = e.ctx->graphics;
        uint32_t old = g->draw_image;
        g->draw_image = image_create(e.ctx, 1920, 1080, 32, 0, nullptr, nullptr, nullptr, nullptr);
        cell_release(cell_ref(old));
        im = image_get_current(e.ctx);
        const char* words[] = {"layout", "of", "rich", "text", "drawn", "into", "an", "image", "with", "fonts"};
        int n = 0;
        while (html.size() < (1u << 20)) {
            html += "<p>";
            plain += "\n";
            for (int i = 0; i < 40; i++, n++) {
                std::string w = words[n % 10];
                if (n % 7 == 0) html += "<b>" + w + "</b> ";
                else if (n % 11 == 0) html += "<font color=#c03020>" + w + "</font> ";
                else html += w + " ";
                plain += w + " ";
            }
            html += "</p><ul><li>item one<li>item two</ul>";
            plain += "\n\n\xb7 item one\n\xb7 item two\n";
        }
        // The body font first (the bench has no built-in default font), then once
        // through, so that the fonts the tags choose are made before timing.
        im->text.html_font_size = 4;
        html_select_font(e.ctx, &im->text, im);
        draw(html, true);
    }
    void draw(const std::string& s, bool rich) {
        text_state* ts = &im->text;
        ts->html = rich;
        ts->cursor_x = ts->cursor_y = 0;
        ts->clip_rect = {0, 0, 1919, 1079};
        text_span t{reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size())};
        text_draw(e.ctx, ts, im, t, 0, false, 0, 1919);
    }
};

rich_bench& bench() {
    static rich_bench b;
    return b;
}

void BM_Html1MB(benchmark::State& state) {
    rich_bench& b = bench();
    for (auto _ : state) b.draw(b.html, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.html.size()));
}
BENCHMARK(BM_Html1MB)->Unit(benchmark::kMillisecond);

void BM_PlainSameText(benchmark::State& state) {
    rich_bench& b = bench();
    // The body font the HTML ends with.
    value_cell* v = variable_find(b.e.ctx, bench_engine::text("timesnewroman4"));
    if (font_object* f = v ? font_of_cell(*v) : nullptr) text_state_set_font(b.im, &b.im->text, f->self_ref, true);
    for (auto _ : state) b.draw(b.plain, false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.plain.size()));
}
BENCHMARK(BM_PlainSameText)->Unit(benchmark::kMillisecond);

}  // namespace
