// Layers: objects and keywords, the compositor against a scalar oracle, and the
// animation driven by an injected clock.
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include "engine_fixture.h"
#include "engine/membuf.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_compose.h"
#include "present/layers/layer_keywords.h"
#include "present/layers/layer_motion.h"
#include "present/layers/layer_object.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

// Calls the layer keywords as a script would and checks what they leave in the layer records, the
// screen image, the composite and the window. The fixture opens the main window and puts the
// animation in manual mode, so a test moves time by handing anim_pass a clock value and then
// draining the redraws; the two tests of the real thread turn manual mode off first. A second path
// builds random stacks of layers twice, once through keywords and once as oracle_layer values, and
// compares the compositor with oracle_compose pixel by pixel. State lives in the fixture's ctx,
// and window pixels are read after paint_show_changes or a drain has brought them up to date.
class LayersTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        window_open_main(ctx);
        ASSERT_TRUE(window_main_alive(ctx));
        anim_set_manual(ctx, true);
    }
    // Gives the handle in the named variable, or 0 when there is no such variable or it holds no
    // layer, so a result of 0 is how the tests see that a layer was freed. The handle is borrowed:
    // a caller that hands it on in a cell adds a reference first.
    uint32_t layer(const char* name) {
        value_cell* v = variable_find(ctx, S(name));
        return v && layer_of_cell(*v) ? v->hi : 0;
    }
    layer_object* rec(const char* name) { return layer_of(layer(name)); }
    uint32_t window_pixel(int x, int y) { return plat::window_client_pixel(window_main(ctx)->hwnd, x, y); }
    // Returns a reference, so it serves for reading and writing. It treats the row as 32-bit
    // pixels and checks no bounds: the image must be 32 bits deep and (x, y) inside it.
    static uint32_t& px(image_object* im, int x, int y) {
        return reinterpret_cast<uint32_t*>(plat::surface_row(im->bitmap, y))[x];
    }
    // A random 32-bit image; with alpha its fourth bytes vary, fully clear and fully
    // opaque among them.
    uint32_t image(int w, int h, std::mt19937& rng, bool alpha = false) {
        uint32_t im = image_create(ctx, w, h, 32, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* r = image_of(im);
        static const uint32_t edges[] = {0x00000000u, 0xFF000000u, 0x01000000u, 0xFE000000u};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t v = rng();
                // About a third of the pixels get one of the four edge opacities in place of a
                // random one, picked by bits 8 and 9 of the same number. For example v =
                // 0x00000300 divides by 3 and has (v >> 8) % 4 = 3, so it becomes 0xFE000300.
                if (alpha && v % 3 == 0) v = (v & 0xFFFFFF) | edges[(v >> 8) % 4];
                px(r, x, y) = alpha ? v : v & 0xFFFFFF;
            }
        // The flag goes with the pixels: with it set the fourth byte counts as opacity, and
        // without it that byte was written as 0 above and has no say.
        r->text.alpha = alpha ? 1 : 0;
        return im;
    }
    // The box and rectangle keywords take their colour from the current image, so this has to run
    // before the keyword call that is to use it.
    void set_colour(uint32_t c) { image_get_current(ctx)->text.colour = c; }
    // One animation pass at t milliseconds after the base, then the drain.
    void at_ms(uint64_t base, uint64_t ms) {
        {
            // The pass runs with the guard held, and the inner braces let go of it before the
            // drain. The time is absolute: base is a start or due time read from the layer's
            // record, which makes the step reached independent of how long the test itself takes.
            anim_guard g(ctx);
            anim_pass(ctx, base + clock_from_ms(ms));
        }
        anim_drain_redraws(ctx, true);
    }
};

// The scalar oracle: the screen image, then each layer in list order, pixel by pixel.
struct oracle_layer {
    bool fill = false, outline = false;
    // The rectangle's edges are inclusive and relative to the layer's position, so 0 to 9 covers
    // ten pixels from x on.
    int fl = 0, ft = 0, fr = 0, fb = 0;
    uint32_t fill_colour = 0, box_colour = 0;
    // The sign gives the direction: positive rings go inwards from the rectangle's edge, negative
    // ones outwards, and 0 draws none.
    int thickness = 0;
    uint32_t image = 0;
    bool keyed = false;
    uint32_t key = 0;
    bool alpha = false;  // the image's fourth byte is its opacity
    int filter = 0;      // the layer's translucency
    // The layer's position, then the offset carried by its image. The offset moves the image
    // alone, not the fill or the outline.
    int x = 0, y = 0, ox = 0, oy = 0;
};

// One image pixel over a target pixel, by the layer's filter and the image's alpha.
uint32_t oracle_pixel(uint32_t s, uint32_t d, int filter, bool alpha) {
    // Just the low byte of the filter counts: 256 acts like 0, 300 like 44 and -1 like 255.
    uint32_t f = static_cast<uint32_t>(filter) & 255;
    uint32_t out = 0;
    if (alpha) {
        uint32_t a = s >> 24;
        // The filter scales the pixel's own opacity down before the blend. An opaque pixel under
        // filter 128 gets (255 * 127) >> 8 = 126, and one of opacity 1 under filter 1 falls to 0
        // and leaves the target as it was.
        if (f != 0) a = (a * (255 - f)) >> 8;
        if (a == 0) return d;
        // An opaque pixel must be copied, as the blend below would still give the target a weight
        // of 1: white over black would come out as (255 * 255) >> 8 = 254.
        if (f == 0 && a == 255) return s;
        for (int c = 0; c < 24; c += 8)
            out |= ((((d >> c) & 255) * (256 - a) + ((s >> c) & 255) * a) >> 8) << c;
        return out;
    }
    if (f == 0) return s;
    for (int c = 0; c < 24; c += 8)
        out |= ((((s >> c) & 255) * (255 - f) + ((d >> c) & 255) * (f + 1)) >> 8) << c;
    return out;
}

// Draws into out, which must already hold the screen image as w * h pixels in rows. Within a layer
// the order is fill, outline, image, and later layers go over earlier ones; blended pixels depend
// on that order, since they read what is already there.
void oracle_compose(std::vector<uint32_t>& out, int w, int h, const std::vector<oracle_layer>& layers) {
    // Clips one pixel at a time, so shapes may hang over any edge of the picture.
    auto set = [&](int64_t x, int64_t y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < w && y < h) out[static_cast<size_t>(y * w + x)] = c;
    };
    for (const oracle_layer& l : layers) {
        if (l.fill)
            for (int64_t y = l.ft + l.y; y <= l.fb + l.y; y++)
                for (int64_t x = l.fl + l.x; x <= l.fr + l.x; x++) set(x, y, l.fill_colour);
        if (l.outline) {
            int n = l.thickness < 0 ? -l.thickness : l.thickness;
            for (int i = 0; i < n; i++) {
                // Thickness 3 gives insets 0, 1 and 2, starting on the rectangle's own edge.
                // Thickness -2 gives -1 and -2, two rings just outside it, and leaves the edge
                // itself unpainted.
                int d = l.thickness > 0 ? i : -(i + 1);
                int64_t L = l.fl + l.x + d, T = l.ft + l.y + d, R = l.fr + l.x - d, B = l.fb + l.y - d;
                for (int64_t y = T; y <= B; y++) set(L, y, l.box_colour), set(R, y, l.box_colour);
                for (int64_t x = L; x <= R; x++) set(x, T, l.box_colour), set(x, B, l.box_colour);
            }
        }
        // A filter whose low byte is 255 hides the image altogether, so the whole loop is skipped.
        // A layer without an image has handle 0 here and is skipped too.
        if (image_object* im = image_of(l.image); im && (l.filter & 255) != 255) {
            int iw = im->bitmap->width, ih = im->bitmap->height;
            for (int y = 0; y < ih; y++)
                for (int x = 0; x < iw; x++) {
                    uint32_t c = reinterpret_cast<uint32_t*>(plat::surface_row(im->bitmap, y))[x];
                    // The key is compared on the 24 colour bits and before any blending, so a
                    // keyed pixel is left out whatever its opacity.
                    if (l.keyed && (c & 0xFFFFFF) == l.key) continue;
                    int64_t tx = int64_t{x} + l.x + l.ox, ty = int64_t{y} + l.y + l.oy;
                    if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
                    uint32_t& d = out[static_cast<size_t>(ty * w + tx)];
                    // The fourth byte is dropped, because the comparison with the composite looks
                    // at 24 bits.
                    d = oracle_pixel(c, d, l.filter, l.alpha) & 0xFFFFFF;
                }
        }
    }
}

}  // namespace

TEST_F(LayersTest, NamingALayerMakesAGlobalLayerAndPartsComeAndGo) {
    set_colour(0x123456);
    call(kw_layerbox, {S("frame"), I(10), I(20), I(30), I(40)});
    layer_object* l = rec("frame");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->box_part.enabled, 1);
    // No thickness was given, so the outline is one pixel wide; that is why (20, 30), inside the
    // box, stays black in the window below.
    EXPECT_EQ(l->box_part.thickness, 1);
    EXPECT_EQ(l->box_part.colour, 0x123456u);
    EXPECT_EQ(l->box.left, 10);
    EXPECT_EQ(l->box.bottom, 40);
    // The window shows the outline over the screen image, which stays untouched.
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(10, 20), 0x123456u);
    EXPECT_EQ(window_pixel(20, 30), 0u);
    EXPECT_EQ(px(image_screen(ctx), 10, 20), 0u);
    // With the name alone the keyword turns the outline off, but the layer stays and its record
    // can still be read.
    call(kw_layerbox, {S("frame")});
    EXPECT_EQ(rec("frame")->box_part.enabled, 0);
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(10, 20), 0u);
    // An ARRAY of layers: each element in key order; the integer 0 names none.
    call(kw_layerposition, {S("a"), I(1), I(1)});
    call(kw_layerposition, {S("b"), I(2), I(2)});
    value_cell arr = array_new();
    array_append(&arr, cell_ref(layer("a")));
    // The array needs a reference of its own, as the variable keeps the one it has. Without it,
    // both would let go of the same reference when they are cleared.
    cell_addref(cell_ref(layer("a")));
    array_append(&arr, cell_ref(layer("b")));
    cell_addref(cell_ref(layer("b")));
    call(kw_layerposition, {arr, I(7), I(8)});
    EXPECT_EQ(rec("a")->x, 7);
    EXPECT_EQ(rec("b")->y, 8);
    int32_t count = obj_record<array_object>(ctx->present->layer_list, OBJ_ARRAY)->count;
    call(kw_layerposition, {I(0), I(1), I(1)});
    EXPECT_EQ(obj_record<array_object>(ctx->present->layer_list, OBJ_ARRAY)->count, count);
}

TEST_F(LayersTest, StackingHidingAndFreeing) {
    set_colour(0xFF0000);
    call(kw_layerrect, {S("low"), I(0), I(0), I(9), I(9)});
    set_colour(0x00FF00);
    // The two rectangles share the pixels from 5 to 9 on both axes. (7, 7) lies in both and shows
    // which is on top, while (12, 12) lies in this one alone and must go back to black once it is
    // freed.
    call(kw_layerrect, {S("high"), I(5), I(5), I(14), I(14)});
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(7, 7), 0x00FF00u);
    call(kw_layerabove, {S("low")});
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(7, 7), 0xFF0000u);
    call(kw_layerbelow, {S("low")});
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(7, 7), 0x00FF00u);
    // Hiding with a pattern; the shape parts still count, the image would not.
    call(kw_layerhide, {S("h*")});
    EXPECT_EQ(rec("high")->visible, 0);
    EXPECT_EQ(rec("low")->visible, 1);
    call(kw_layerfree, {S("high")});
    EXPECT_EQ(layer("high"), 0u);
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(12, 12), 0u);
    EXPECT_EQ(window_pixel(7, 7), 0xFF0000u);
}

TEST_F(LayersTest, DestroyingAnImageTakesItOffEveryLayer) {
    std::mt19937 rng(1);
    uint32_t im = image(8, 8, rng);
    call(kw_layerposition, {S("p"), I(0), I(0)});
    call(kw_layerposition, {S("q"), I(20), I(0)});
    layer_attach_image(layer("p"), cell_ref(im));
    layer_attach_image(layer("q"), cell_ref(im));
    // Attaching measures the box at once: eight pixels from x = 20 end at 27, inclusive.
    EXPECT_EQ(rec("q")->box.right, 27);
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(21, 1), px(image_of(im), 1, 1));
    cell_release(cell_ref(im));  // the layers hold it
    ASSERT_NE(image_of(im), nullptr);
    // Destroys the image although two layers still hold references to it. Each layer must then
    // find a nil cell rather than a dead handle.
    obj_destroy(im);
    EXPECT_TRUE(cell_is_nil(rec("p")->image));
    EXPECT_TRUE(cell_is_nil(rec("q")->image));
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(21, 1), 0u);
}

TEST_F(LayersTest, PutLayersStayInTheScreenImageEvenWhileUpdatesAreOff) {
    set_colour(0x0000FF);
    call(kw_layerrect, {S("s1"), I(0), I(0), I(3), I(3)});
    call(kw_layerrect, {S("s2"), I(10), I(0), I(13), I(3)});
    cell_store(&ctx->sysvars[SV_windowupdate], cell_from_int32(0));
    // Putting a layer draws it into the screen image and frees it. With window updates off this
    // must not be held back, so the count of waiting layers is 0 and the pixels are read straight
    // from the screen image, with no repaint before.
    call(kw_layerput, {S("s1"), S("s2")});
    EXPECT_EQ(layer("s1"), 0u);
    EXPECT_EQ(layer("s2"), 0u);
    EXPECT_EQ(ctx->present->put_layer_count, 0);
    EXPECT_EQ(px(image_screen(ctx), 1, 1), 0x0000FFu);
    EXPECT_EQ(px(image_screen(ctx), 12, 2), 0x0000FFu);
    cell_store(&ctx->sysvars[SV_windowupdate], cell_from_int32(1));
    paint_show_changes(ctx);
    EXPECT_EQ(window_pixel(12, 2), 0x0000FFu);
}

TEST_F(LayersTest, ComposingMatchesTheOracleWholeAndPerRectangle) {
    // The fixed seed makes a failure repeat. The random draws follow one another through all
    // rounds, so adding or removing one changes every stack after it.
    std::mt19937 rng(42);
    image_object* screen = image_screen(ctx);
    int w = screen->bitmap->width, h = screen->bitmap->height;
    for (int round = 0; round < 8; round++) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px(image_screen(ctx), x, y) = rng() & 0xFFFFFF;
        std::vector<oracle_layer> stack;
        std::vector<uint32_t> images;
        for (int i = 0; i < 12; i++) {
            oracle_layer o;
            // A new name in each pass makes a new layer, and new layers go on top of the list. The
            // order of creation is therefore the order of the oracle's stack.
            std::string name = "r" + std::to_string(round) + "_" + std::to_string(i);
            o.x = static_cast<int>(rng() % 800) - 80, o.y = static_cast<int>(rng() % 600) - 60;
            call(kw_layerposition, {S(name.c_str()), I(o.x), I(o.y)});
            uint32_t lh = layer(name.c_str());
            // Kind 0 is a fill, 1 an outline, 2 an image and 3 a fill with an image over it.
            int kind = static_cast<int>(rng() % 4);
            int sw = 1 + static_cast<int>(rng() % 90), sh = 1 + static_cast<int>(rng() % 90);
            if (kind == 0 || kind == 3) {
                o.fill = true, o.fill_colour = rng() & 0xFFFFFF;
                o.fl = 0, o.ft = 0, o.fr = sw - 1, o.fb = sh - 1;
                set_colour(o.fill_colour);
                // The call uses up the reference in its argument cell, so one is added first;
                // otherwise the reference held by the layer's variable would be spent.
                cell_addref(cell_ref(lh));
                call(kw_layerrect, {cell_ref(lh), I(o.fl), I(o.ft), I(o.fr), I(o.fb)});
            }
            if (kind == 1) {
                o.outline = true, o.box_colour = rng() & 0xFFFFFF;
                // The extra 10 makes each side at least 12 pixels long. The thickness below runs
                // from -4 to 4, so even four inward rings don't meet in the middle.
                o.fl = 5, o.ft = 5, o.fr = 5 + sw + 10, o.fb = 5 + sh + 10;
                o.thickness = static_cast<int>(rng() % 9) - 4;
                set_colour(o.box_colour);
                cell_addref(cell_ref(lh));
                call(kw_layerbox, {cell_ref(lh), I(o.fl), I(o.ft), I(o.fr), I(o.fb), I(o.thickness)});
            }
            if (kind >= 2) {
                // Opaque, with alpha, translucent, or both; filters at and past the ends.
                static const int filters[] = {0, 0, 1, 64, 128, 254, 255, 256, 300, -1};
                o.alpha = rng() % 2;
                o.filter = filters[rng() % std::size(filters)];
                uint32_t im = image(sw, sh, rng, o.alpha);
                image_object* r = image_of(im);
                o.ox = static_cast<int>(rng() % 9) - 4, o.oy = static_cast<int>(rng() % 9) - 4;
                r->text.offset_x = o.ox, r->text.offset_y = o.oy;
                if (rng() % 2) {
                    o.keyed = true;
                    // Taking the key from the image's first pixel ensures that at least one pixel
                    // is keyed out; a random key would hardly ever match.
                    o.key = px(r, 0, 0) & 0xFFFFFF;
                    r->text.transparent = 1;
                    r->text.transparent_colour = o.key;
                }
                o.image = im;
                layer_attach_image(lh, cell_ref(im));
                cell_addref(cell_ref(lh));
                call(kw_layerfilter, {cell_ref(lh), I(o.filter)});
                // The test keeps its own reference beside the layer's and gives it back at the end
                // of the round.
                images.push_back(im);
            }
            stack.push_back(o);
        }
        std::vector<uint32_t> want(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) want[static_cast<size_t>(y * w + x)] = px(image_screen(ctx), x, y);
        // The oracle starts from the plain screen image and has to be finished before comparing,
        // as both the whole and the tiled composite are held against this one picture.
        oracle_compose(want, w, h, stack);
        layer_make_composite(ctx);
        image_object* comp = image_of(ctx->present->composite_image);
        ASSERT_NE(comp, nullptr);
        // A failed ASSERT leaves just this lambda, at the first wrong pixel. The test goes on, so
        // a mismatch in the whole picture doesn't hide the result for the tiles.
        auto check = [&](const char* how) {
            comp = image_of(ctx->present->composite_image);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(px(comp, x, y) & 0xFFFFFF, want[static_cast<size_t>(y * w + x)])
                        << how << " round " << round << " at " << x << "," << y;
        };
        layer_compose_rect(ctx, comp, image_screen(ctx), rect16{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)});
        check("whole");
        // Scribble over the composite, then compose it again in uneven tiles.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px(comp, x, y) = 0xABCDEF;
        // The tiles are 53 by 37 pixels, and their right and bottom edges are inclusive, hence +
        // 52 and + 36. They don't overlap, so each pixel is composed once; a pixel left out keeps
        // the scribbled colour, and a blend that depended on the rectangle would show at the
        // seams.
        for (int ty = 0; ty < h; ty += 37)
            for (int tx = 0; tx < w; tx += 53)
                layer_compose_rect(ctx, comp, image_screen(ctx),
                                   rect16{static_cast<int16_t>(tx), static_cast<int16_t>(ty),
                                          static_cast<int16_t>(std::min(w - 1, tx + 52)),
                                          static_cast<int16_t>(std::min(h - 1, ty + 36))});
        check("tiles");
        for (uint32_t im : images) cell_release(cell_ref(im));
        for (int i = 0; i < 12; i++) {
            std::string name = "r" + std::to_string(round) + "_" + std::to_string(i);
            call(kw_layerfree, {S(name.c_str())});
        }
    }
}

TEST_F(LayersTest, LineMoveTakesItsStepsAndEnds) {
    call(kw_layerrect, {S("m"), I(0), I(0), I(3), I(3)});
    call(kw_layerto, {S("m"), I(100), I(0)});
    layer_object* l = rec("m");
    EXPECT_EQ(l->path_steps, 20);
    EXPECT_EQ(l->path_step_ms, 10);
    uint64_t base = l->path_start;
    // The 20 steps count both ends, which leaves 19 intervals. At 11 ms step 1 is due, at 100 * 1
    // / 19 = 5; at 96 ms step 9, at 100 * 9 / 19 = 47; at 191 ms step 19, the end. Any later time
    // stays there.
    struct { uint64_t ms; int x; } table[] = {{0, 0}, {11, 5}, {96, 47}, {191, 100}, {500, 100}};
    for (auto& row : table) {
        at_ms(base, row.ms);
        EXPECT_EQ(rec("m")->x, row.x) << row.ms;
    }
    EXPECT_EQ(rec("m")->path_step_ms, 0);
    EXPECT_EQ(anim_ring_count(ctx), 0);
    // Pixels -4 is four steps; a move to where it is schedules nothing.
    call(kw_layerto, {S("m"), I(0), I(0), I(10), I(-4)});
    EXPECT_EQ(rec("m")->path_steps, 4);
    // No pass has run since the four-step move was set, so the layer is still at 100 and this call
    // cancels that move.
    call(kw_layerto, {S("m"), I(100), I(0)});
    EXPECT_EQ(rec("m")->path_step_ms, 0);
    // Missing coordinates keep the axis: only x given.
    call(kw_layerposition, {S("m"), I(3), I(9)});
    call(kw_layerto, {S("m"), I(50)});
    EXPECT_EQ(rec("m")->path_to.y, 9);
    EXPECT_EQ(rec("m")->path_to.x, 50);
}

TEST_F(LayersTest, CurveStartsAndEndsOnItsPoints) {
    call(kw_layerrect, {S("c"), I(0), I(0), I(1), I(1)});
    // A step time of 10 ms and nine steps put the middle on step 4 and the end on step 8, hence
    // the passes just after 40 and 80 ms. The curve has to go through its middle point, not merely
    // bend towards it.
    call(kw_layercurve, {S("c"), I(50), I(50), I(100), I(0), I(10), I(-9)});
    uint64_t base = rec("c")->path_start;
    at_ms(base, 0);
    EXPECT_EQ(rec("c")->x, 0);
    at_ms(base, 41);
    EXPECT_NEAR(rec("c")->x, 50, 2);
    EXPECT_NEAR(rec("c")->y, 50, 2);
    at_ms(base, 81);
    EXPECT_EQ(rec("c")->x, 100);
    EXPECT_EQ(rec("c")->y, 0);
}

TEST_F(LayersTest, BufferPathsRepeatAndShortPathsStayStill) {
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 12));
    membuf_object* m = membuf_record(buf);
    int16_t pts[6] = {1, 2, 30, 40, 99, 99};
    std::memcpy(m->data, pts, 12);
    cell_store(variable_global(ctx, S("pathbuf")), buf);
    call(kw_layerrect, {S("p"), I(0), I(0), I(1), I(1)});
    call(kw_layerpath, {S("p"), S("pathbuf"), I(10)});
    call(kw_layerrepeat, {S("p"), I(2)});
    layer_object* l = rec("p");
    // Twelve bytes are three points of two 16-bit numbers, yet there are two steps: the last point
    // is not walked, so 99 must not turn up in the table.
    EXPECT_EQ(l->path_steps, 2);
    EXPECT_EQ(l->path_repeats, 1);
    uint64_t base = l->path_start;
    // Two rounds of two 10 ms steps: 1 and 30, then 1 and 30 again. After 40 ms the path is over
    // and the layer rests on its last step. The one repeat left in the record above is the second
    // round.
    struct { uint64_t ms; int x; } table[] = {{0, 1}, {11, 30}, {21, 1}, {31, 30}, {45, 30}};
    for (auto& row : table) {
        at_ms(base, row.ms);
        EXPECT_EQ(rec("p")->x, row.x) << row.ms;
    }
    EXPECT_EQ(anim_ring_count(ctx), 0);
    // One point: no motion, nothing scheduled.
    membuf_resize(*variable_find(ctx, S("pathbuf")), 4);
    call(kw_layerpath, {S("p"), S("pathbuf")});
    EXPECT_EQ(rec("p")->path_step_ms, 0);
    EXPECT_EQ(anim_ring_count(ctx), 0);
}

TEST_F(LayersTest, FramesKeepTheirCopiedDelaysAndExpiryRunsToItsOwnEnd) {
    std::mt19937 rng(3);
    value_cell frames = array_new();
    uint32_t f[3];
    for (int i = 0; i < 3; i++) {
        f[i] = image(4 + 2 * i, 4, rng);
        image_of(f[i])->frame_delay = clock_from_ms(20);
        array_append(&frames, cell_ref(f[i]));
    }
    cell_store(variable_global(ctx, S("frames")), frames);
    call(kw_layeranim, {S("a"), S("frames")});
    layer_object* l = rec("a");
    ASSERT_NE(image_of_cell(l->image), nullptr);
    EXPECT_EQ(image_header_width(image_of_cell(l->image)), 8);  // the largest frame
    EXPECT_EQ(l->canvas_owned, 1);
    uint64_t base = l->frame_due;
    call(kw_layerexpire, {S("a"), I(200)});
    // The frames go away while the animation runs: the delays were copied.
    variable_remove(ctx, S("frames"));
    at_ms(base, 0);
    EXPECT_EQ(rec("a")->frame_index.load(), 0);
    // A pass moves on by one frame, so this one brings up frame 1 and the next frame 2. At 61 ms
    // the last frame's delay has run out as well, and a due time of 0 marks the end.
    at_ms(base, 21);
    at_ms(base, 41);
    EXPECT_EQ(rec("a")->frame_index.load(), 2);
    at_ms(base, 61);
    EXPECT_EQ(rec("a")->frame_index.load(), 2);
    EXPECT_EQ(rec("a")->frame_due, 0u);
    // The frames ended; the expiry still waits.
    EXPECT_EQ(anim_ring_count(ctx), 1);
    // The expiry was set by a later call than the one base comes from, so it falls somewhat after
    // base + 200 ms. 300 leaves room for that.
    at_ms(base, 300);
    EXPECT_EQ(layer("a"), 0u);
    EXPECT_EQ(anim_ring_count(ctx), 0);
}

TEST_F(LayersTest, ExpiryRemovesOnlyAVariableHoldingTheLayer) {
    call(kw_layerrect, {S("e"), I(0), I(0), I(1), I(1)});
    uint32_t h = layer("e");
    call(kw_layerexpire, {S("e"), I(50)});
    // Takes the 50 ms back off the expiry to get the time of the call, so that the pass at 60 ms
    // is surely past it.
    uint64_t base = layer_of(h)->expiry - clock_from_ms(50);
    // A local of the same name that holds something else hides the global.
    vm_push_marker(ctx);
    ASSERT_TRUE(scope_enter(ctx));
    cell_store(variable_local(ctx, S("e")), I(5));
    at_ms(base, 60);
    value_cell* local = variable_find(ctx, S("e"));
    ASSERT_NE(local, nullptr);
    expect_int(*local, 5);
    // The layer is gone even though its name now leads to another value. Expiry has to compare
    // what the variable holds before removing it, or the local 5 would have been lost.
    EXPECT_EQ(layer_of(h), nullptr);
}

TEST_F(LayersTest, AFullRedrawRingKeepsTheLastStepForALaterPass) {
    std::vector<std::string> names;
    for (int i = 0; i < 1100; i++) {
        names.push_back("n" + std::to_string(i));
        call(kw_layerrect, {S(names.back().c_str()), I(0), I(0), I(1), I(1)});
        // A step time of 1 ms and a single step: one pass at 5 ms finishes all 1100 moves and
        // wants as many redraws at once.
        call(kw_layerto, {S(names.back().c_str()), I(10), I(0), I(1), I(-1)});
    }
    uint64_t base = rec("n0")->path_start;
    {
        anim_guard g(ctx);
        for (auto& n : names) rec(n.c_str())->path_start = base;  // however long making them took
        anim_pass(ctx, base + clock_from_ms(5));
    }
    // The ring is full with one slot left empty. Layers whose last redraw found no room must not
    // count as finished, so they stay in the animation ring until the pass at 6 ms, after the
    // drain has made room.
    EXPECT_EQ(ctx->present->redraw_ring_count.load(), REDRAW_RING_SLOTS - 1);
    anim_drain_redraws(ctx, false);
    at_ms(base, 6);
    for (auto& n : names) EXPECT_EQ(rec(n.c_str())->x, 10) << n;
    EXPECT_EQ(anim_ring_count(ctx), 0);
}

TEST_F(LayersTest, TheThreadStartsAndStopsWithTheRing) {
    // Has to come before the move, since scheduling it is what starts the thread.
    anim_set_manual(ctx, false);
    call(kw_layerrect, {S("t"), I(0), I(0), I(1), I(1)});
    call(kw_layerto, {S("t"), I(30), I(0), I(1), I(-3)});
    EXPECT_TRUE(anim_thread_running(ctx));
    // The path takes 3 ms; a loaded machine may keep the thread waiting far longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec("t")->x != 30 && std::chrono::steady_clock::now() < deadline) {
        plat::sleep_ms(1);
        anim_drain_redraws(ctx, false);
    }
    EXPECT_EQ(rec("t")->x, 30);
    // A step time of 100 seconds keeps the move unfinished, so it is the stop that empties the
    // ring. The thread must have ended by the time the keyword returns, as the check doesn't wait.
    call(kw_layerto, {S("t"), I(0), I(0), I(100000)});
    call(kw_layerstop, {S("t")});
    EXPECT_FALSE(anim_thread_running(ctx));
}

TEST_F(LayersTest, LayerVariablesAreStored) {
    call(kw_var_layerskipframes, {});
    // Called without an argument, the handler pushes the variable's value, which the test has to
    // pop; called with one, it stores it.
    expect_int(ctx->stack_top[0], 1);
    vm_pop(ctx);
    call(kw_var_layerseparate, {I(3)});
    call(kw_var_layerseparate, {});
    expect_int(ctx->stack_top[0], 3);
    vm_pop(ctx);
}

// Bad input: absurd arguments, missing objects, frames and paths of bad sizes, and
// more layers than the rings hold. Each row gives the defined result, with no crash,
// no hang and no error raised.
TEST_F(LayersTest, BadInputGivesTheDefinedResults) {
    std::mt19937 rng(5);
    image_object* screen = image_screen(ctx);
    const int w = screen->bitmap->width, h = screen->bitmap->height;
    // A path buffer of the given size whose point i is (i mod 1000, 1).
    auto path = [&](const char* name, int64_t bytes) {
        value_cell buf = membuf_new();
        ASSERT_TRUE(membuf_resize(buf, bytes));
        membuf_object* m = membuf_record(buf);
        // The bound i + 3 < bytes writes whole points only: 7 bytes take one point and 3 bytes
        // none.
        for (int64_t i = 0; i + 3 < bytes; i += 4) {
            int16_t pt[2] = {static_cast<int16_t>((i / 4) % 1000), 1};
            std::memcpy(m->data + i, pt, 4);
        }
        cell_store(variable_global(ctx, S(name)), buf);
    };
    using handler = void (*)(script_context*);
    const handler all[] = {
        kw_layerabove, kw_layeranim, kw_layerbelow, kw_layerbox, kw_layerboxfilter, kw_layerboxround,
        kw_layerboxtint, kw_layercurve, kw_layerexpire, kw_layerfilter, kw_layerfree, kw_layerhide, kw_layerimage,
        kw_layerpath, kw_layerposition, kw_layerput, kw_layerrect, kw_layerrectfilter, kw_layerrectround,
        kw_layerrecttint, kw_layerrepeat, kw_layershow, kw_layershowchanges, kw_layerstop, kw_layertext,
        kw_layertextheight, kw_layertextline, kw_layertextlinedown, kw_layertextlineup, kw_layertextoffset,
        kw_layertextscrolldown, kw_layertextscrollleft, kw_layertextscrollright, kw_layertextscrollup,
        kw_layertexttint, kw_layertextwidth, kw_layerto, kw_layerupdate};
    auto layer_count = [&] {
        array_object* a = obj_record<array_object>(ctx->present->layer_list, OBJ_ARRAY);
        // The list may not exist before the first layer is made, and that counts as no layers.
        return a ? a->count : 0;
    };
    struct row {
        const char* what;
        std::function<void()> run;
    };
    // The rows share one context and run in order. The first expects an empty layer list, and the
    // others free the layers they made so that none shows in a later row's pixels.
    const row rows[] = {
        {"every keyword without arguments, and on nil or 0, makes no layer and pushes nothing",
         [&] {
             for (handler k : all) {
                 EXPECT_EQ(call(k, {}), 0);
                 for (value_cell c : {NIL_CELL, I(0)}) EXPECT_EQ(call(k, {c, I(0), I(0), I(0), I(0)}), 0);
             }
             EXPECT_EQ(layer_count(), 0);
         }},
        {"a reversed rectangle fills the same pixels; one of 32767 x 32767 is cut at the screen",
         [&] {
             set_colour(0x00FF00);
             call(kw_layerrect, {S("rev"), I(9), I(9), I(0), I(0)});
             paint_show_changes(ctx);
             EXPECT_EQ(window_pixel(0, 0), 0x00FF00u);
             EXPECT_EQ(window_pixel(9, 9), 0x00FF00u);
             EXPECT_EQ(window_pixel(10, 10), 0u);
             set_colour(0x0000FF);
             call(kw_layerrect, {S("huge"), I(0), I(0), I(32767), I(32767)});
             EXPECT_EQ(rec("huge")->box.right, w - 1);
             EXPECT_EQ(rec("huge")->box.bottom, h - 1);
             paint_show_changes(ctx);
             EXPECT_EQ(window_pixel(w - 1, h - 1), 0x0000FFu);
             call(kw_layerfree, {S("rev"), S("huge")});
         }},
        {"outlines of absurd thickness end at once; thickness 0 draws nothing",
         [&] {
             set_colour(0xFFFFFF);
             for (int64_t t : {int64_t{1} << 29, -(int64_t{1} << 29), int64_t{0}}) {
                 call(kw_layerbox, {S("thick"), I(-32768), I(-32768), I(32767), I(32767), I(t)});
                 paint_show_changes(ctx);
                 // The box reaches far past the picture on all sides. Rings going inwards cover
                 // the centre, while rings going outwards from it and no rings at all leave it
                 // black. Drawing half a billion rings one by one would take far too long, so
                 // those out of sight have to be skipped.
                 EXPECT_EQ(window_pixel(w / 2, h / 2), t > 0 ? 0xFFFFFFu : 0u) << t;
             }
             call(kw_layerfree, {S("thick")});
         }},
        {"a layer far off the picture marks nothing and draws nothing",
         [&] {
             call(kw_layerrect, {S("far"), I(0), I(0), I(10), I(10)});
             paint_show_changes(ctx);
             // The low 16 bits of 1 << 29 are all zero, so a box simply cut to 16 bits would land
             // at the top left corner again. The layer was shown there first, so this also checks
             // that its old place is repainted.
             call(kw_layerposition, {S("far"), I(1 << 29), I(-(1 << 29))});
             EXPECT_FALSE(rect_overlap_test(rec("far")->box, rect16{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)}));
             paint_show_changes(ctx);
             EXPECT_EQ(window_pixel(5, 5), 0u);
             call(kw_layerfree, {S("far")});
         }},
        {"a move of absurd length, speed and step count starts and stops",
         [&] {
             call(kw_layerrect, {S("fast"), I(0), I(0), I(1), I(1)});
             call(kw_layerto, {S("fast"), I(1 << 29), I(-(1 << 29)), I(1 << 29), I(-(1 << 29))});
             EXPECT_EQ(rec("fast")->path_steps, 1 << 29);
             uint64_t base = rec("fast")->path_start;
             at_ms(base, 0);
             EXPECT_EQ(rec("fast")->x, 0);
             call(kw_layercurve, {S("fast"), I(-(1 << 29)), I(1 << 29), I(1 << 29), I(1 << 29), I(1), I(0)});
             base = rec("fast")->path_start;
             // The curve has a step time of 1 ms, so 1000 ms is step 1000. It replaces the move
             // set before, whose first step would have lasted 1 << 29 ms.
             at_ms(base, 1000);
             EXPECT_EQ(rec("fast")->path_step.load(), 1000);
             call(kw_layerstop, {S("fast")});
             EXPECT_EQ(anim_ring_count(ctx), 0);
             call(kw_layerfree, {S("fast")});
         }},
        {"paths that are missing, too short or have a step time of 0 or less do not move",
         [&] {
             call(kw_layerposition, {S("still"), I(5), I(6)});
             for (int64_t bytes : {0, 3, 4, 7}) {
                 path("shortpath", bytes);
                 call(kw_layerpath, {S("still"), S("shortpath")});
                 EXPECT_EQ(rec("still")->path_step_ms, 0) << bytes;
             }
             call(kw_layerpath, {S("still"), S("nosuchpath")});
             EXPECT_EQ(rec("still")->path_step_ms, 0);
             // Ten points make a path that could be walked, so it is the step time alone that
             // keeps the layer still in the loop below.
             path("okpath", 40);
             for (int64_t ms : {int64_t{0}, int64_t{-5}, -(int64_t{1} << 29)}) {
                 call(kw_layerpath, {S("still"), S("okpath"), I(ms)});
                 EXPECT_EQ(rec("still")->path_step_ms, 0) << ms;
             }
             EXPECT_EQ(anim_ring_count(ctx), 0);
             EXPECT_EQ(rec("still")->x, 5);
             call(kw_layerfree, {S("still"), S("shortpath"), S("okpath")});
         }},
        {"a path of 1,000,000 points walks them; one shrunk while moving stays put",
         [&] {
             path("long", 4'000'000);
             call(kw_layerpath, {S("walker"), S("long"), I(2)});
             EXPECT_EQ(rec("walker")->path_steps, 999'999);
             uint64_t base = rec("walker")->path_start;
             // At 2 ms a step this time is step 654,321, whose point has x = 654,321 mod 1000 =
             // 321. The later pass would reach x = 400, but the buffer is down to one point by
             // then and the position must hold.
             at_ms(base, 2 * 654'321 + 1);
             EXPECT_EQ(rec("walker")->x, 321);
             membuf_resize(*variable_find(ctx, S("long")), 4);
             at_ms(base, 2 * 654'400 + 1);
             EXPECT_EQ(rec("walker")->x, 321);
             call(kw_layerstop, {S("walker")});
             call(kw_layerfree, {S("walker"), S("long")});
         }},
        {"frames taken out while they play, frames that are no images, and a canvas too large to make",
         [&] {
             value_cell frames = array_new();
             uint32_t f0 = image(6, 6, rng), f1 = image(6, 6, rng);
             array_append(&frames, cell_ref(f0));
             array_append(&frames, I(17));
             array_append(&frames, cell_ref(f1));
             cell_store(variable_global(ctx, S("playing")), frames);
             call(kw_layeranim, {S("anim"), S("playing")});
             call(kw_layerrepeat, {S("anim")});
             uint64_t base = rec("anim")->frame_due;
             at_ms(base, 0);
             // The script takes images out of the list and puts something else in.
             value_cell* list = variable_find(ctx, S("playing"));
             array_remove(ctx, list, I(0));
             array_set(list, I(2), I(5));
             for (uint64_t ms = 1; ms < 200; ms += 7) at_ms(base, ms);
             EXPECT_NE(image_of_cell(rec("anim")->image), nullptr);
             call(kw_layerstop, {S("anim")});
             // Frames whose largest sides make a canvas past what an image may hold.
             value_cell wide = array_new();
             // Either image is small, but a canvas with the largest width and height of both would
             // be 32767 x 32767, over 4,294,000,000 bytes at four a pixel. The layer is left with
             // a nil image, and a pass over it has to cope with that.
             array_append(&wide, cell_ref(image_create(ctx, 32767, 1, 32, 0, nullptr, nullptr, nullptr, nullptr)));
             array_append(&wide, cell_ref(image_create(ctx, 1, 32767, 32, 0, nullptr, nullptr, nullptr, nullptr)));
             cell_store(variable_global(ctx, S("wide")), wide);
             call(kw_layeranim, {S("big"), S("wide")});
             EXPECT_TRUE(cell_is_nil(rec("big")->image));
             at_ms(rec("big")->frame_due, 50);
             call(kw_layerfree, {S("anim"), S("big"), S("playing"), S("wide")});
         }},
        {"expiry of 0, below 0, a float or a text cancels it",
         [&] {
             for (value_cell v : {I(0), I(-1), D(2.5), S("soon")}) {
                 // Sets a real expiry again before each value, so there is something for that
                 // value to cancel.
                 call(kw_layerexpire, {S("exp"), I(1000)});
                 EXPECT_NE(rec("exp")->expiry, 0u);
                 call(kw_layerexpire, {S("exp"), v});
                 EXPECT_EQ(rec("exp")->expiry, 0u);
                 EXPECT_EQ(anim_ring_count(ctx), 0);
             }
             call(kw_layerfree, {S("exp"), S("soon")});
         }},
        {"10,000 layers: 4,095 animate, the rest stay still, all are composed",
         [&] {
             set_colour(0xFF00FF);
             std::vector<std::string> names;
             for (int i = 0; i < 10'000; i++) {
                 names.push_back("many" + std::to_string(i));
                 call(kw_layerrect, {S(names.back().c_str()), I(0), I(0), I(0), I(0)});
                 call(kw_layerposition, {S(names.back().c_str()), I(i % w), I(i / w)});
                 call(kw_layerto, {S(names.back().c_str()), I(i % w), I(i / w + 100)});
             }
             EXPECT_EQ(anim_ring_count(ctx), ANIM_RING_SLOTS - 1);
             // The ring takes many0 to many4094, which makes this the first layer left out. It
             // still exists and is drawn, but isn't animated.
             EXPECT_EQ(rec("many4095")->in_anim_ring, 0);
             paint_show_changes(ctx);
             // No pass has run, so the layers are still at their starting pixels: the first one,
             // the first without a slot and the last one.
             for (int i : {0, 4095, 9999}) EXPECT_EQ(window_pixel(i % w, i / w), 0xFF00FFu) << i;
             call(kw_layerfree, {S("many*")});
             EXPECT_EQ(anim_ring_count(ctx), 0);
             paint_show_changes(ctx);
             EXPECT_EQ(window_pixel(0, 0), 0u);
         }},
    };
    // Taken before the rows: each must leave the stack at this depth and raise no error.
    int32_t depth = vm_depth(ctx);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.run();
        EXPECT_EQ(ctx->stop_code, 0);
        EXPECT_EQ(vm_depth(ctx), depth);
    }
    // A layer image that names no file is the image argument's error.
    call(kw_layerimage, {S("pic"), S("no such picture.bmp")});
    EXPECT_EQ(ctx->stop_code, ERR_MISSINGFILE);
    EXPECT_TRUE(cell_is_nil(rec("pic")->image));
}

// Frames that fall due while the script is busy are advanced one pass at a time, and
// the drain draws every one of them onto the canvas in order: frames that each add a
// pixel (the rest in their key colour) leave all their pixels behind.
TEST_F(LayersTest, SkippedFramesAreAllDrawnInOrder) {
    value_cell frames = array_new();
    for (int i = 0; i < 3; i++) {
        uint32_t f = image_create(ctx, 3, 1, 32, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* im = image_of(f);
        // Frame i shows only its pixel i, in 0x0000FF, 0x00FF00 or 0xFF0000; its other two pixels
        // have the key colour and leave the canvas alone.
        for (int x = 0; x < 3; x++) px(im, x, 0) = x == i ? 0x0000FFu << (8 * i) : 0x123456u;
        im->text.transparent = 1;
        im->text.transparent_colour = 0x123456;
        im->frame_delay = clock_from_ms(1);
        array_append(&frames, cell_ref(f));
    }
    cell_store(variable_global(ctx, S("steps")), frames);
    set_colour(0);
    call(kw_layeranim, {S("acc"), S("steps")});
    uint64_t base = rec("acc")->frame_due;
    {
        anim_guard g(ctx);
        // Three passes without a drain between them, each one tick past the time a frame falls
        // due, so the redraws of all three frames wait together. Drawing just the newest would
        // lose the first two pixels.
        for (uint64_t ms : {0, 1, 2}) anim_pass(ctx, base + clock_from_ms(ms) + 1);
    }
    EXPECT_EQ(rec("acc")->frame_index.load(), 2);
    anim_drain_redraws(ctx, true);
    image_object* canvas = image_of_cell(rec("acc")->image);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(px(canvas, 0, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px(canvas, 1, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(px(canvas, 2, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(window_pixel(1, 0), 0x00FF00u);
}

// Layers freed while the real thread moves them, and while their redraws wait in the
// ring: the drain skips them, and what remains moves on.
TEST_F(LayersTest, LayersFreedWhileTheyAnimate) {
    anim_set_manual(ctx, false);
    for (int i = 0; i < 20; i++) {
        std::string n = "f" + std::to_string(i);
        call(kw_layerrect, {S(n.c_str()), I(0), I(0), I(3), I(3)});
        // 200 steps of 1 ms, so the moves are still under way when half the layers are freed after
        // the sleep below.
        call(kw_layerto, {S(n.c_str()), I(200), I(i), I(1), I(-200)});
    }
    // Nothing drains during this sleep, so redraws of layers about to be freed pile up in the
    // ring.
    plat::sleep_ms(20);
    for (int i = 0; i < 20; i += 2) call(kw_layerfree, {S(("f" + std::to_string(i)).c_str())});
    // Waits on the last layer made, whose odd number keeps it from being freed. The count bounds
    // the wait if it doesn't arrive.
    for (int k = 0; k < 3000 && rec("f19")->x != 200; k++) {
        plat::sleep_ms(1);
        anim_drain_redraws(ctx, true);
    }
    for (int i = 1; i < 20; i += 2) EXPECT_EQ(rec(("f" + std::to_string(i)).c_str())->x, 200) << i;
    EXPECT_EQ(layer("f0"), 0u);
    // The thread may outlive the last move for a moment, so its end is awaited, with draining,
    // before the ring is checked.
    for (int k = 0; k < 1000 && anim_thread_running(ctx); k++) plat::sleep_ms(1), anim_drain_redraws(ctx, false);
    EXPECT_EQ(anim_ring_count(ctx), 0);
}
