// The dirty-rectangle list and what reaches the window (headless).
#include <algorithm>
#include <random>
#include <vector>

#include "engine_fixture.h"
#include "graphics/draw_fill.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/window.h"
#include "present/window_keywords.h"

namespace {

// Opens the main window for each test and starts it with an empty dirty list, so tests can count
// entries from zero and look at the pixels that arrive in the window.
class PaintTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        window_open_main(ctx);
        ASSERT_TRUE(window_main_alive(ctx));
        p = ctx->present;
        // Drops whatever opening the window may have recorded; the counts in the tests rely on
        // this.
        p->dirty_count = 0;
    }
    void add(int x1, int y1, int x2, int y2) { paint_add_dirty_rect(ctx, x1, y1, x2, y2, false); }
    // Turns a rectangle into a tuple so that one comparison covers all four sides.
    static std::tuple<int, int, int, int> sides(const rect16& r) { return {r.left, r.top, r.right, r.bottom}; }
    // Reads the window, not the image drawn on, so a drawing that has not been shown yet is still
    // invisible here.
    uint32_t pixel(int x, int y) { return plat::window_client_pixel(window_main(ctx)->hwnd, x, y); }
    present_state* p = nullptr;
};

}  // namespace

TEST_F(PaintTest, WithoutMergeOneBoundingBox) {
    add(0, 0, 9, 9);
    // The single entry becomes the hull of both rectangles, including the gap between them that
    // neither covers.
    add(109, 109, 100, 100);  // corners in any order
    ASSERT_EQ(p->dirty_count, 1);
    EXPECT_EQ(sides(p->dirty_rects[0]), std::make_tuple(0, 0, 109, 109));
    // Clamped into the image; wholly outside is dropped.
    p->dirty_count = 0;
    add(-50, -50, 5000, 20);
    // Starts beyond column 639 and row 479. Had it been clamped to the corner instead of dropped,
    // the bounding box would reach down to row 479 rather than stop at 20.
    add(700, 500, 800, 600);
    ASSERT_EQ(p->dirty_count, 1);
    EXPECT_EQ(sides(p->dirty_rects[0]), std::make_tuple(0, 0, 639, 20));
}

TEST_F(PaintTest, MergeModeKeepsSeparateRectanglesAndExtendsTouchingOnes) {
    paint_set_merge(ctx);
    add(0, 0, 9, 9);
    add(100, 100, 109, 109);
    ASSERT_EQ(p->dirty_count, 2);
    // Rows 0 to 9 match and columns 5 to 20 overlap 0 to 9, so only the right side moves, from 9
    // to 20.
    add(5, 0, 20, 9);  // same rows, overlapping: extends the first
    ASSERT_EQ(p->dirty_count, 2);
    EXPECT_EQ(sides(p->dirty_rects[0]), std::make_tuple(0, 0, 20, 9));
    add(100, 95, 109, 104);  // same columns: extends the second upward
    EXPECT_EQ(sides(p->dirty_rects[1]), std::make_tuple(100, 95, 109, 109));
    add(101, 96, 102, 97);  // inside: nothing changes
    add(0, 0, 30, 30);      // contains the first: replaces it
    ASSERT_EQ(p->dirty_count, 2);
    EXPECT_EQ(sides(p->dirty_rects[0]), std::make_tuple(0, 0, 30, 30));
    add(40, 40, 41, 41);  // only near: a new entry
    EXPECT_EQ(p->dirty_count, 3);
    // Showing empties the list and ends merge mode.
    paint_show_changes(ctx);
    EXPECT_EQ(p->dirty_count, 0);
    EXPECT_EQ(p->dirty_merge, 0);
}

TEST_F(PaintTest, FullListGrowsTheCheapestEntryEarliestOnATie) {
    paint_set_merge(ctx);
    // The array is filled directly because identical rectangles passed to add would merge into one
    // entry.
    for (int i = 0; i < DIRTY_MAX; i++) p->dirty_rects[i] = rect16{0, 0, 0, 0};
    p->dirty_rects[10] = rect16{200, 200, 201, 201};
    p->dirty_rects[20] = rect16{200, 200, 201, 201};
    p->dirty_count = DIRTY_MAX;
    // Columns 201 and 202 adjoin without overlapping, so by the rules in list_oracle this is no
    // merge and the full list must grow an entry. Entries 10 and 20 would each go from 4 to 8
    // pixels, far less than stretching a filler entry at the origin.
    add(202, 200, 203, 201);  // touches 10 and 20 equally: 10 grows
    EXPECT_EQ(p->dirty_count, DIRTY_MAX);
    EXPECT_EQ(sides(p->dirty_rects[10]), std::make_tuple(200, 200, 203, 201));
    EXPECT_EQ(sides(p->dirty_rects[20]), std::make_tuple(200, 200, 201, 201));
}

TEST_F(PaintTest, DrawingReachesTheWindowAndWaitsWhileUpdatingIsOff) {
    draw_fill_rect_refresh(ctx, 10, 20, 29, 39, 0xFF8000);
    EXPECT_EQ(pixel(10, 20), 0xFF8000u);
    EXPECT_EQ(pixel(29, 39), 0xFF8000u);
    EXPECT_EQ(pixel(30, 40), 0u);
    // The refresh shows the drawing at once, which empties the list again.
    EXPECT_EQ(p->dirty_count, 0);
    EXPECT_GE(window_main(ctx)->show_count, 1);

    call(kw_windowupdate, {S("off")});
    draw_fill_rect_refresh(ctx, 100, 100, 109, 109, 0x00FF00);
    draw_fill_rect_refresh(ctx, 200, 100, 209, 109, 0x0000FF);
    EXPECT_EQ(pixel(100, 100), 0u);
    EXPECT_EQ(p->dirty_count, 1);  // one bounding box, still growing
    // Without an argument, updating resumes and the waiting box is shown, so both rectangles
    // appear without another drawing call.
    call(kw_windowupdate, {});
    EXPECT_EQ(pixel(100, 100), 0x00FF00u);
    EXPECT_EQ(pixel(205, 105), 0x0000FFu);
}

TEST_F(PaintTest, OtherImagesRecordNothing) {
    uint32_t other = image_create(ctx, 50, 50, 32, 0, nullptr, nullptr, nullptr, nullptr);
    graphics_state* g = ctx->graphics;
    uint32_t screen = g->draw_image;
    g->draw_image = other;
    paint_dirty_rect(ctx, 0, 0, 10, 10, false);
    EXPECT_EQ(p->dirty_count, 0);
    // The screen image is put back before the other one is released, so the graphics state does
    // not keep a handle to a released image.
    g->draw_image = screen;
    cell_release(cell_ref(other));
}

TEST_F(PaintTest, ScaledWindowStretchesThePicture) {
    call(kw_windowscaled, {I(1280), I(960)});
    plat::WindowPlacement pl = plat::window_placement(window_main(ctx)->hwnd);
    EXPECT_EQ(pl.width, 1280);
    // Only the window grows; the image keeps its 640 columns and drawing still uses image
    // coordinates.
    EXPECT_EQ(pl.image_width, 640);
    draw_fill_rect_refresh(ctx, 10, 10, 19, 19, 0xFFFFFF);
    // Image (10, 10)-(19, 19) shows at window (20, 20), 20 x 20.
    EXPECT_EQ(pixel(19, 19), 0u);
    EXPECT_EQ(pixel(20, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(39, 39), 0xFFFFFFu);
    EXPECT_EQ(pixel(40, 40), 0u);
    call(kw_windowscaled, {});
    EXPECT_EQ(plat::window_placement(window_main(ctx)->hwnd).width, 640);
    expect_int(ctx->sysvars[SV_windowscaled], 0);
}

namespace {

// The list's rules as a plain scan of every entry: the oracle for the merge that
// looks only at the entries near the new rectangle.
struct list_oracle {
    // Order matters: the entries are compared with dirty_rects index by index, and the earliest
    // one wins both merges and ties.
    std::vector<rect16> rects;
    // Sides are inclusive, hence the + 1: the rectangle 0, 0, 0, 0 covers one pixel.
    static int64_t area(const rect16& r) { return int64_t{r.right - r.left + 1} * (r.bottom - r.top + 1); }
    static rect16 hull(const rect16& a, const rect16& b) {
        return rect16{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
    }
    // Returns true once an entry has absorbed n. The scan stops at the first such entry and never
    // joins entries with each other, so a grown entry may overlap its neighbours.
    bool merge(const rect16& n) {
        for (rect16& e : rects) {
            if (n.left <= e.left && n.right >= e.right && n.top <= e.top && n.bottom >= e.bottom) return e = n, true;
            if (e.left <= n.left && e.right >= n.right && e.top <= n.top && e.bottom >= n.bottom) return true;
            // With equal rows the columns must share at least one: 5 to 20 extends 0 to 9, but 10
            // to 20 does not and the scan goes on. At most one side moves, since n reaching past
            // both was caught as containment above.
            if (n.top == e.top && n.bottom == e.bottom) {
                bool changed = false;
                if (n.left < e.left && e.left <= n.right) e.left = n.left, changed = true;
                if (n.left <= e.right && e.right < n.right) e.right = n.right, changed = true;
                if (changed) return true;
            }
            if (n.left == e.left && n.right == e.right) {
                bool changed = false;
                if (n.top < e.top && e.top <= n.bottom) e.top = n.top, changed = true;
                if (n.top <= e.bottom && e.bottom < n.bottom) e.bottom = n.bottom, changed = true;
                if (changed) return true;
            }
        }
        return false;
    }
    void add(const rect16& n) {
        if (!rects.empty() && merge(n)) return;
        if (rects.size() >= static_cast<size_t>(DIRTY_MAX)) {
            size_t best = 0;
            // Larger than any growth within a 640 x 480 image (307200 pixels at most), so some
            // entry is always picked; the strict comparison below keeps the earliest on a tie.
            int64_t least = 0x40000000;
            for (size_t i = 0; i < rects.size(); i++) {
                int64_t g = area(hull(rects[i], n)) - area(rects[i]);
                if (g < least) least = g, best = i;
            }
            rects[best] = hull(rects[best], n);
            return;
        }
        rects.push_back(n);
    }
};

}  // namespace

// Cells of a grid in a shuffled order, some repeated and some spans of cells, until
// the list overflows: the entries match the plain scan's after every addition, also
// across a show that empties the list and after entries were set from outside.
TEST_F(PaintTest, MergeMatchesThePlainScanOfEveryEntry) {
    // A fixed seed gives the same sequence on every run, so the addition number in a failure
    // message can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 2; round++) {
        // Needed in each round, because the show at the end of the previous one switches merge
        // mode off.
        paint_set_merge(ctx);
        list_oracle oracle;
        if (round == 1) {
            // Entries put in directly: the merge must see them.
            for (int i = 0; i < 50; i++) {
                // Each is 10 columns wide with 2 free columns before the next, and the last ends
                // at column 597, inside the image.
                rect16 r{static_cast<int16_t>(i * 12), 7, static_cast<int16_t>(i * 12 + 9), 9};
                p->dirty_rects[i] = r;
                oracle.rects.push_back(r);
            }
            p->dirty_count = 50;
        }
        for (int i = 0; i < 12000; i++) {
            // A cell is 2 x 2 pixels, so 320 x 240 cells cover the image. Neighbouring cells
            // adjoin without overlapping and stay separate entries, which lets the list fill up.
            int c = static_cast<int>(rng() % 320), r = static_cast<int>(rng() % 240);
            int span = rng() % 8 == 0 ? static_cast<int>(rng() % 40) : 0;
            bool along_row = rng() % 2 == 0;
            // Spans are cut at the image edge, as the oracle does no clamping itself: cell 300
            // with span 39 would end at column 679 and is held to 639.
            rect16 n{static_cast<int16_t>(c * 2), static_cast<int16_t>(r * 2),
                     static_cast<int16_t>(std::min(639, (c + (along_row ? span : 0)) * 2 + 1)),
                     static_cast<int16_t>(std::min(479, (r + (along_row ? 0 : span)) * 2 + 1))};
            add(n.left, n.top, n.right, n.bottom);
            oracle.add(n);
            ASSERT_EQ(p->dirty_count, static_cast<int32_t>(oracle.rects.size())) << "addition " << i;
            // The count is compared after every addition, the full contents only at intervals and
            // for the last 99, which keeps the run short.
            if (i % 997 == 0 || i > 11900)
                for (size_t k = 0; k < oracle.rects.size(); k++)
                    ASSERT_EQ(sides(p->dirty_rects[k]), sides(oracle.rects[k])) << "addition " << i << " entry " << k;
        }
        for (size_t k = 0; k < oracle.rects.size(); k++) ASSERT_EQ(sides(p->dirty_rects[k]), sides(oracle.rects[k]));
        // Empties the engine's list to match the fresh oracle of the next round.
        paint_show_changes(ctx);
        ASSERT_EQ(p->dirty_count, 0);
    }
}
