/*
 * Checks how script values turn into pixel positions and colours. Placement words are resolved
 * against the clip rectangle of the current image, and a missing colour falls back to its text
 * colour, so the tests set both directly. The popping functions take the argument count by pointer
 * and lower it by what they consume, which lets calls follow one another over one argument list.
 */
#include "graphics/coord_args.h"

#include <gtest/gtest.h>

#include "engine/context.h"
#include "graphics/image_object.h"
#include "tests/unit/engine_fixture.h"

namespace {

class CoordArgs : public EngineFixture {
protected:
    void SetUp() override {
        // The base set-up must come first: it provides the context whose current image is fetched
        // here.
        EngineFixture::SetUp();
        im = image_get_current(ctx);
        ASSERT_NE(im, nullptr);
    }
    image_object* im = nullptr;
};

TEST_F(CoordArgs, PlacementWordsInTheClipRectangle) {
    struct row {
        int16_t right;
        const char* word;
        int32_t size;
        int32_t want, kind;
    };
    const row rows[] = {
        {639, "center", 100, 270, 1}, {639, "left", 100, 0, 2},  {639, "right", 100, 540, 3},
        {639, "CENTRE", 101, 269, 1}, {9, "Center", 13, -1, 1}, {639, "right", 0, 640, 3},
        {639, "middle", 0, 0, 0},     {639, "12", 0, 12, 0},     {639, "12.9", 0, 12, 0},
    };
    // The right edge is inclusive, so 639 means a width of 640. Centring 100 gives (640 - 100) / 2
    // = 270, and 13 in a width of 10 gives -3 / 2 = -1, rounded towards zero.
    for (const row& r : rows) {
        im->text.clip_rect = rect16{0, 0, r.right, 479};
        // Starts at a value no row expects, so a kind of 0 must have been written by the call.
        int32_t kind = -1;
        value_cell c = S(r.word);
        EXPECT_EQ(coord_cell_to_x_placed(ctx, c, r.size, &kind), r.want) << r.word;
        EXPECT_EQ(kind, r.kind) << r.word;
        cell_release(c);
    }
    im->text.clip_rect = rect16{0, 0, 639, 479};
    EXPECT_EQ(coord_cell_to_y(ctx, S("bottom")), 480);
    EXPECT_EQ(coord_cell_to_x(ctx, D(-0.5)), 0);
    EXPECT_EQ(coord_cell_to_x(ctx, D(-10.7)), -10);
    // Values beyond the integer range saturate.
    EXPECT_EQ(coord_cell_to_x(ctx, D(1e300)), INT32_MAX);
    EXPECT_TRUE(coord_is_x_arg(ctx, S("Left")));
    EXPECT_FALSE(coord_is_y_arg(ctx, S("left")));
    EXPECT_FALSE(coord_is_numeric(S("abc")));
    EXPECT_TRUE(coord_is_numeric(S("1.5")));
}

TEST_F(CoordArgs, ColourArguments) {
    struct row {
        std::initializer_list<value_cell> args;
        uint32_t want;
        int32_t left;
    };
    // Three or more arguments are components, each clamped to 0..255: 300, -5, 128 give 0xFF0080.
    // With one or two, the first alone is the whole colour, unclamped, so -1.5 becomes 0xFFFFFFFF.
    const row rows[] = {
        {{I(300), I(-5), I(128)}, 0xFF0080, 0},
        {{I(255), I(0), I(0), I(9)}, 0xFF0000, 1},
        {{I(255)}, 0x0000FF, 0},
        {{I(255), I(7)}, 0x0000FF, 1},
        {{S("red"), I(10), I(20)}, 0xFF0A14, 0},
        {{S("Red")}, 0, 0},
        {{D(-1.5)}, 0xFFFFFFFF, 0},
    };
    for (const row& r : rows) {
        int32_t depth = vm_depth(ctx);
        // Pushed last to first, which leaves the first argument on top.
        for (auto it = std::rbegin(r.args); it != std::rend(r.args); ++it) vm_push(ctx, *it);
        int32_t n = static_cast<int32_t>(r.args.size());
        EXPECT_EQ(color_pop_arg(ctx, &n), r.want);
        EXPECT_EQ(n, r.left);
        arg_drop(ctx, n);
        EXPECT_EQ(vm_depth(ctx), depth);
    }
    im->text.colour = 0x123456;
    int32_t none = 0;
    EXPECT_EQ(color_pop_arg(ctx, &none), 0x123456u);
}

TEST_F(CoordArgs, PopsStopAtTheCount) {
    vm_push(ctx, I(5));
    int32_t n = 1;
    EXPECT_EQ(coord_pop_x(ctx, &n), 5);
    // The count is already 0, so this gives 0 and takes nothing from the stack.
    EXPECT_EQ(coord_pop_y(ctx, &n), 0);
    EXPECT_EQ(n, 0);
}

}  // namespace
