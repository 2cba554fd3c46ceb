// The layer compositor against pixman doing the same work in the same run: a full
// 1920 x 1080 composite of 8 layers (4 opaque images, 2 with alpha, 1 translucent,
// 1 text layer), and 1,000 small layers that each move and are composed again over
// their old and new boxes.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "graphics/image_object.h"
#include "platform/clock.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_compose.h"
#include "present/layers/layer_object.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

// Builds a context with a main window, fills it with layers, and times redrawing rectangles of the
// composite image from the screen image and the layers above it. Each compositor benchmark has a
// twin that wraps the same bitmaps as pixman images and repeats the work with direct calls; fixed
// random seeds give both the same pixels and positions. The order is make_scene, then the layers,
// then layer_make_composite, and only then is the composite image looked up. free_scene comes
// last, after any pixman wrappers are gone. The last benchmark composes nothing and measures
// processor time instead.
constexpr int W = 1920, H = 1080;

// Holds one reference to each image and layer it lists, which free_scene gives back. The position
// in layers is also the order of creation, and the pixman loops index by it.
struct scene {
    script_context* ctx = nullptr;
    std::vector<uint32_t> images;
    std::vector<uint32_t> layers;
};

// Opaque images get their top byte forced to FF, so a random 0x12345678 is stored as 0xFF345678.
// The returned handle carries a reference that the caller must put into scene::images or release.
uint32_t random_image(script_context* ctx, int w, int h, bool alpha, std::mt19937& rng) {
    uint32_t im = image_create(ctx, w, h, 32, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* r = image_of(im);
    for (int y = 0; y < h; y++) {
        auto* row = reinterpret_cast<uint32_t*>(plat::surface_row(r->bitmap, y));
        for (int x = 0; x < w; x++) row[x] = alpha ? rng() : (rng() | 0xFF000000u);
    }
    // The flag has to agree with how the pixels were filled above.
    r->text.alpha = alpha ? 1 : 0;
    return im;
}

scene make_scene() {
    static bool registered = false;
    // Registration happens once per process, while the clock, object table and context are set up
    // for every scene: the library may call a benchmark function several times, and free_scene
    // empties the table each time.
    if (!registered) {
        subsystems_register();
        registered = true;
    }
    clock_init();
    obj_table_init();
    scene s;
    s.ctx = script_context_new(0, 0, 0, 10);
    g_context = s.ctx;
    // The size is stored before the window is opened, so that it is already in place when
    // window_open_main runs.
    cell_store(&s.ctx->sysvars[SV_windowsizex], cell_from_int32(W));
    cell_store(&s.ctx->sysvars[SV_windowsizey], cell_from_int32(H));
    window_open_main(s.ctx);
    return s;
}

// References are dropped while the context and the object table still exist; the table itself goes
// last.
void free_scene(scene& s) {
    for (uint32_t im : s.images) cell_release(cell_ref(im));
    for (uint32_t l : s.layers) cell_release(cell_ref(l));
    script_context_release(&s.ctx);
    obj_table_free_all();
}

// The running number in the name keeps names distinct within a scene: l0, l1 and so on. An image
// handle of 0 makes a layer without an image, as the text layer needs.
uint32_t add_layer(scene& s, uint32_t image, int x, int y, int filter) {
    std::string name = "l" + std::to_string(s.layers.size());
    uint32_t l = layer_new(s.ctx, name.data(), static_cast<int32_t>(name.size()));
    layer_object* r = layer_of(l);
    r->x = x, r->y = y;
    r->layer_text.filter = filter;
    if (image) layer_attach_image(l, cell_ref(image));
    s.layers.push_back(l);
    return l;
}

// The pixman image borrows the surface's memory and does not free it, so it must be unreferenced
// before the surface goes. The x8 format makes pixman ignore the top byte and treat every pixel as
// opaque.
pixman_image_t* wrap(image_object* im) {
    plat::Surface* b = im->bitmap;
    // Rows bottom-up: pixman walks them top-down with a negative stride.
    return pixman_image_create_bits(PIXMAN_x8r8g8b8, b->width, b->height,
                                    reinterpret_cast<uint32_t*>(plat::surface_row(b, 0)), -b->stride);
}
// Same borrowing and row order as wrap, but the top byte is read as alpha, which the OVER operator
// then uses.
pixman_image_t* wrap_alpha(image_object* im) {
    plat::Surface* b = im->bitmap;
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, b->width, b->height,
                                    reinterpret_cast<uint32_t*>(plat::surface_row(b, 0)), -b->stride);
}

// The eight layers: four opaque 640 x 480 images, two with alpha, one drawn at half
// translucency, and a text layer.
void eight_layers(scene& s) {
    // The images are pushed in a fixed order that BM_compose_full_pixman relies on: 0 to 3 opaque,
    // 4 and 5 with alpha, 6 translucent. All boxes lie inside the screen; the fourth opaque one,
    // for example, spans x 1000 to 1639 and y 410 to 889.
    std::mt19937 rng(7);
    for (int i = 0; i < 4; i++) {
        uint32_t im = random_image(s.ctx, 640, 480, false, rng);
        s.images.push_back(im);
        add_layer(s, im, 100 + 300 * i, 50 + 120 * i, 0);
    }
    for (int i = 0; i < 2; i++) {
        uint32_t im = random_image(s.ctx, 800, 600, true, rng);
        s.images.push_back(im);
        add_layer(s, im, 200 + 700 * i, 300, 0);
    }
    uint32_t im = random_image(s.ctx, 900, 500, false, rng);
    s.images.push_back(im);
    add_layer(s, im, 500, 400, 128);
    uint32_t t = add_layer(s, 0, 50, 50, 0);
    // The text is written straight into the layer's field, so the layer has to be marked for
    // redrawing by hand afterwards.
    layer_of(t)->layer_text.text_cell = cell_ref(string_intern("Layer text", 10, OBJ_STRING));
    layer_mark_redraw(t);
}

void BM_compose_full_ours(benchmark::State& state) {
    scene s = make_scene();
    eight_layers(s);
    layer_make_composite(s.ctx);
    image_object* comp = image_of(s.ctx->present->composite_image);
    image_object* screen = image_screen(s.ctx);
    // Corners are inclusive, so 1919 and 1079 cover the full width and height.
    const rect16 all{0, 0, W - 1, H - 1};
    for (auto _ : state) {
        layer_compose_rect(s.ctx, comp, screen, all);
        // Makes the compiler assume the pixels are read, so the writes cannot be optimized away.
        benchmark::ClobberMemory();
    }
    free_scene(s);
}

void BM_compose_full_pixman(benchmark::State& state) {
    scene s = make_scene();
    eight_layers(s);
    layer_make_composite(s.ctx);
    pixman_image_t* comp = wrap(image_of(s.ctx->present->composite_image));
    pixman_image_t* screen = wrap(image_screen(s.ctx));
    // 0x7F7F of 0xFFFF is about 0.498. As a mask it scales the source's alpha, which turns the
    // opaque seventh image half translucent.
    pixman_color_t half{0, 0, 0, 0x7F7F};
    pixman_image_t* mask = pixman_image_create_solid_fill(&half);
    std::vector<pixman_image_t*> src;
    // Seven sources for the seven image layers; s.layers[7], the text layer, has no entry in
    // s.images.
    for (size_t i = 0; i < 7; i++) {
        image_object* im = image_of(s.images[i]);
        src.push_back(i >= 4 && i < 6 ? wrap_alpha(im) : wrap(im));
    }
    for (auto _ : state) {
        // The background goes down first and overwrites the previous iteration's result; the
        // layers follow from bottom to top.
        pixman_image_composite32(PIXMAN_OP_SRC, screen, nullptr, comp, 0, 0, 0, 0, 0, 0, W, H);
        for (size_t i = 0; i < 7; i++) {
            layer_object* l = layer_of(s.layers[i]);
            image_object* im = image_of(s.images[i]);
            int w = im->bitmap->width, h = im->bitmap->height;
            // Opaque images can be copied with SRC. The others need OVER, which blends with what
            // is already in the composite, so the order of the loop matters.
            if (i < 4)
                pixman_image_composite32(PIXMAN_OP_SRC, src[i], nullptr, comp, 0, 0, 0, 0, l->x, l->y, w, h);
            else if (i < 6)
                pixman_image_composite32(PIXMAN_OP_OVER, src[i], nullptr, comp, 0, 0, 0, 0, l->x, l->y, w, h);
            else
                pixman_image_composite32(PIXMAN_OP_OVER, src[i], mask, comp, 0, 0, 0, 0, l->x, l->y, w, h);
        }
        benchmark::ClobberMemory();
    }
    for (auto* p : src) pixman_image_unref(p);
    pixman_image_unref(mask);
    pixman_image_unref(comp);
    pixman_image_unref(screen);
    free_scene(s);
}

// 1,000 layers of 16 x 16: each moves by a few pixels, and its old and new boxes are
// composed again.
constexpr int SMALL = 1000;

// All the layers share one image, of which s.images holds the only counted handle; the copy put
// into images is for lookup and must not be released. Positions stay at least 40 pixels short of
// the right and bottom edges, so a 16-pixel box moved by 3 still fits.
void small_layers(scene& s, std::vector<uint32_t>& images) {
    std::mt19937 rng(11);
    uint32_t im = random_image(s.ctx, 16, 16, false, rng);
    s.images.push_back(im);
    for (int i = 0; i < SMALL; i++) add_layer(s, im, static_cast<int>(rng() % (W - 40)), static_cast<int>(rng() % (H - 40)), 0);
    images.push_back(im);
}

void BM_small_moving_ours(benchmark::State& state) {
    scene s = make_scene();
    std::vector<uint32_t> images;
    small_layers(s, images);
    layer_make_composite(s.ctx);
    image_object* comp = image_of(s.ctx->present->composite_image);
    image_object* screen = image_screen(s.ctx);
    int step = 0;
    for (auto _ : state) {
        // Alternates 1 and 0, so layers move 3 right and then 3 back, and never drift off the
        // screen.
        step ^= 1;
        for (uint32_t h : s.layers) {
            layer_object* l = layer_of(h);
            // Copied by value before the move, because the box is needed both as it was and as it
            // is after layer_mark_redraw.
            rect16 old = l->box;
            l->x += step ? 3 : -3;
            layer_mark_redraw(h);
            l = layer_of(h);
            rect16 r = old;
            rect_union(&r, l->box);
            layer_compose_rect(s.ctx, comp, screen, r);
        }
        // The boxes were composed directly above, so the dirty entries are discarded here rather
        // than carried into the next pass.
        s.ctx->present->dirty_count = 0;
        benchmark::ClobberMemory();
    }
    free_scene(s);
}

void BM_small_moving_pixman(benchmark::State& state) {
    scene s = make_scene();
    std::vector<uint32_t> images;
    small_layers(s, images);
    layer_make_composite(s.ctx);
    pixman_image_t* comp = wrap(image_of(s.ctx->present->composite_image));
    pixman_image_t* screen = wrap(image_screen(s.ctx));
    pixman_image_t* src = wrap(image_of(images[0]));
    std::vector<int> xs, ys;
    // Plain copies of the positions, so that the timed loop looks up no engine objects.
    for (uint32_t h : s.layers) xs.push_back(layer_of(h)->x), ys.push_back(layer_of(h)->y);
    int step = 0;
    for (auto _ : state) {
        step ^= 1;
        for (size_t i = 0; i < xs.size(); i++) {
            int ox = xs[i];
            xs[i] += step ? 3 : -3;
            // Here the right edge is exclusive: a layer going from x 100 to 103 gives l = 100, r =
            // 119 and a width of 19.
            int l = std::min(ox, xs[i]), r = std::max(ox, xs[i]) + 16;
            // The same work: the union of both boxes from the screen, then every layer
            // that meets it (here the moved one; the others are tested as ours are).
            pixman_image_composite32(PIXMAN_OP_SRC, screen, nullptr, comp, l, ys[i], 0, 0, l, ys[i], r - l, 16);
            for (size_t j = 0; j < xs.size(); j++) {
                // Boxes that merely touch are skipped. The moved layer always meets its own union,
                // so it is drawn in its turn among the others.
                if (xs[j] >= r || xs[j] + 16 <= l || ys[j] >= ys[i] + 16 || ys[j] + 16 <= ys[i]) continue;
                pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, comp, 0, 0, 0, 0, xs[j], ys[j], 16, 16);
            }
        }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(comp);
    pixman_image_unref(screen);
    free_scene(s);
}

// The animation thread with 100 idle layers in its ring (each to expire in an hour):
// the process's processor time while the script thread sleeps, as a share of a core.
void BM_anim_thread_100_idle(benchmark::State& state) {
    scene s = make_scene();
    for (int i = 0; i < 100; i++) {
        uint32_t h = add_layer(s, 0, i, i, 0);
        layer_object* l = layer_of(h);
        {
            // The expiry is written under the guard because the animation thread works with these
            // layers too. The upper 32 bits of the clock value count seconds.
            anim_guard g(s.ctx);
            l->expiry = clock_now() + (uint64_t{3600} << 32);
        }
        anim_schedule(s.ctx, l);
    }
    double used = 0, slept = 0;
    for (auto _ : state) {
        // std::clock counts the processor time of the whole process, so while this thread sleeps,
        // the growth comes from other threads. 5 ms used in a 250 ms sleep would show as 2
        // percent.
        std::clock_t c0 = std::clock();
        plat::sleep_ms(250);
        used += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        slept += 0.25;
    }
    state.counters["core_percent"] = 100.0 * used / slept;
    free_scene(s);
}

}  // namespace

// The count is fixed, for about 2 seconds of sleep in all: a sleeping thread uses almost no
// processor time, from which the library would otherwise pick a far larger count.
BENCHMARK(BM_anim_thread_100_idle)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_full_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_full_pixman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_small_moving_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_small_moving_pixman)->Unit(benchmark::kMillisecond);
