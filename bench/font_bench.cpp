// Fonts: a 24-pixel system font rasterised into the cells of its 224 printable glyphs
// (fontdefine with "render"), and a compressed font of 256 glyphs loaded from a file,
// beside zlib inflating the same body alone from memory (the peer). The system fonts
// are pinned by the tests' fontconfig file.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/instance.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "graphics/image_object.h"
#include "present/fonts/font_files.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/winfont.h"

namespace {

struct engine {
    script_context* ctx;
    engine() {
        setenv("FONTCONFIG_FILE", LUMORA_BENCH_FONTS, 0);
        setenv("LUMORA_VIDEO", "headless", 0);
        subsystems_register();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
    }
    ~engine() {
        script_context_release(&ctx);
        obj_table_free_all();
    }
    value_cell text(const char* s) { return text_cell(ctx, s, static_cast<int64_t>(std::strlen(s))); }
    void call(keyword_handler h, std::vector<value_cell> args) {
        vm_push_marker(ctx);
        for (auto it = args.rbegin(); it != args.rend(); ++it) vm_push(ctx, *it);
        h(ctx);
    }
};

void BM_SystemFont224Glyphs(benchmark::State& state) {
    engine e;
    for (auto _ : state) {
        // The last round's font goes first, so that each round opens and renders anew.
        e.call(kw_fontfree, {e.text("bench")});
        e.call(kw_fontdefine, {e.text("bench"), e.text("Arial"), cell_from_int64(24)});
        font_object* f = font_of(image_get_current(e.ctx)->text.font_ref);
        font_render_all(f);
        if (!f || f->rendered_count != 224) state.SkipWithError("no font made");
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_SystemFont224Glyphs)->Unit(benchmark::kMillisecond);

// A compressed font of 256 glyphs of 24 x 24 coverage cells (rings of varying size),
// deflated; the body alone is kept for the peer.
struct compressed_font {
    std::string file;
    std::string stream;  // the zlib stream of the body
    size_t body_size = 0;
    compressed_font() {
        const int w = 24, h = 24, n = 256;
        std::string body;
        for (int t = 0; t < 3; t++)
            for (int c = 0; c < n; c++) {
                uint16_t v = static_cast<uint16_t>(t == 1 ? 20 : t == 2 ? 22 : 1);
                body.append(reinterpret_cast<const char*>(&v), 2);
            }
        for (int c = 0; c < n; c++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    double r = std::hypot(x - 11.5, y - 11.5), ring = 4 + (c % 7);
                    double d = std::fabs(r - ring);
                    body.push_back(static_cast<char>(d < 1 ? 255 : d < 2 ? static_cast<int>((2 - d) * 255) : 0));
                }
        body_size = body.size();
        uLongf len = compressBound(body.size());
        stream.resize(len);
        compress2(reinterpret_cast<Bytef*>(stream.data()), &len, reinterpret_cast<const Bytef*>(body.data()),
                  body.size(), 9);
        stream.resize(len);
        uint8_t head[36] = {'Q', 'Z', 'F', 0x1A};
        auto put16 = [&](int at, int v) {
            head[at] = static_cast<uint8_t>(v);
            head[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(8, 0), put16(10, n), put16(12, w), put16(14, h), put16(16, 1), put16(18, 4);
        head[28] = 8;
        head[29] = 1;
        uint32_t crc = static_cast<uint32_t>(crc32(0, head, 32));
        std::memcpy(head + 32, &crc, 4);
        file.assign(reinterpret_cast<const char*>(head), 36);
        file.append(8, '\0');
        file += stream;
    }
};

const compressed_font& sample() {
    static const compressed_font f;
    return f;
}

void BM_LoadCompressed256(benchmark::State& state) {
    engine e;
    const char* path = "font-bench.qzf";
    if (FILE* out = std::fopen(path, "wb")) {
        std::fwrite(sample().file.data(), 1, sample().file.size(), out);
        std::fclose(out);
    }
    for (auto _ : state) {
        value_cell f = file_open_read(e.ctx, path);
        uint32_t h = font_read_file(f);
        file_close(f);
        if (h == NIL_HANDLE) state.SkipWithError("no font read");
        cell_release(cell_ref(h));
    }
    std::remove(path);
}
BENCHMARK(BM_LoadCompressed256)->Unit(benchmark::kMicrosecond);

// The peer: zlib inflating the same body from memory.
void BM_InflateBodyAlone(benchmark::State& state) {
    const compressed_font& s = sample();
    std::vector<uint8_t> out(s.body_size);
    for (auto _ : state) {
        uLongf len = out.size();
        uncompress(out.data(), &len, reinterpret_cast<const Bytef*>(s.stream.data()), s.stream.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_InflateBodyAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The same peer with the file read first and the body inflated into a new buffer:
// what any loader of the file pays besides zlib.
void BM_InflateBodyFromFile(benchmark::State& state) {
    const compressed_font& s = sample();
    const char* path = "font-bench-peer.qzf";
    if (FILE* out = std::fopen(path, "wb")) {
        std::fwrite(s.file.data(), 1, s.file.size(), out);
        std::fclose(out);
    }
    std::vector<char> file(s.file.size());
    for (auto _ : state) {
        FILE* in = std::fopen(path, "rb");
        size_t got = in ? std::fread(file.data(), 1, file.size(), in) : 0;
        if (in) std::fclose(in);
        std::vector<uint8_t> out(s.body_size);
        uLongf len = out.size();
        if (got > 44) uncompress(out.data(), &len, reinterpret_cast<const Bytef*>(file.data() + 44), got - 44);
        benchmark::DoNotOptimize(out.data());
    }
    std::remove(path);
}
BENCHMARK(BM_InflateBodyFromFile)->Unit(benchmark::kMicrosecond);

}  // namespace
