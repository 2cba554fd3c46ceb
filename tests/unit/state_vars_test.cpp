// The drawing-state, colour and text-state variables of the current draw image, and
// the text state's copy, snapshot and release.
#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/draw_state_vars.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "graphics/text_state_vars.h"

namespace {

class StateVarsTest : public EngineFixture {
protected:
    // Calls a handler with no arguments, checks that it pushed one result, and copies that cell
    // out before popping, so the stack is level again for the next call.
    value_cell read(keyword_handler h) {
        EXPECT_EQ(call(h, {}), 1);
        value_cell c = ctx->stack_top[0];
        vm_pop(ctx);
        return c;
    }
    void set(keyword_handler h, value_cell v) { EXPECT_EQ(call(h, {v}), 0); }
};

}  // namespace

TEST_F(StateVarsTest, ReadingOpensTheScreenImage) {
    // The read has to come before the assertion, because reading a variable is what makes the
    // screen image current.
    expect_int(read(kw_var_drawfilter), 0);
    ASSERT_TRUE(image_current_is_screen(ctx));
    // The clip sides are inclusive, so a screen 640 wide ends at 639.
    expect_int(read(kw_var_drawmaxx), 639);
    expect_int(read(kw_var_drawmaxy), 479);
    expect_int(read(kw_var_colormax), 0xFFFFFF);
    expect_int(read(kw_var_textposx), 0);
}

TEST_F(StateVarsTest, DrawModesClearEachOther) {
    set(kw_var_drawand, I(1));
    set(kw_var_drawor, I(1));
    // Turning drawor on has turned drawand off; turning drawor off later brings no other mode
    // back.
    expect_int(read(kw_var_drawand), 0);
    expect_int(read(kw_var_drawor), 1);
    set(kw_var_drawor, I(0));
    expect_int(read(kw_var_drawor), 0);
    expect_int(read(kw_var_drawxor), 0);
    set(kw_var_drawand, I(1));
    set(kw_var_drawand, S("on"));  // the word reads as 0
    expect_int(read(kw_var_drawand), 0);
}

TEST_F(StateVarsTest, ClipSidesAreSixteenBitsAndTakePlacementWords) {
    set(kw_var_drawmaxx, I(70000));
    // Only the low sixteen bits are kept: 70000 - 65536 = 4464. The value is read back signed, so
    // -5 survives.
    expect_int(read(kw_var_drawmaxx), 4464);
    set(kw_var_drawminx, I(-5));
    expect_int(read(kw_var_drawminx), -5);
    set(kw_var_drawminx, I(10));
    set(kw_var_drawmaxx, I(30));
    set(kw_var_drawminx, S("center"));
    // The word is worked out from the sides in force at that moment: 10 to 30 is 21 pixels, half
    // of that is 10, so the side moves to 20.
    expect_int(read(kw_var_drawminx), 10 + (30 - 10 + 1) / 2);
    set(kw_var_drawminy, D(12.7));
    expect_int(read(kw_var_drawminy), 12);
}

TEST_F(StateVarsTest, VariablesFollowTheCurrentImage) {
    set(kw_var_drawfilter, I(300));
    set(kw_var_drawoffx, I(-7));
    set(kw_var_colorback, I(-1));
    expect_int(read(kw_var_drawfilter), 300);
    expect_int(read(kw_var_drawoffx), -7);
    expect_int(read(kw_var_colorback), 0xFFFFFFFF);  // pushed unsigned
    set(kw_var_colormax, I(5));
    // Writing colormax has no effect; it follows from the image's depth, here 24 bits of colour
    // and 255 for the 8-bit image below.
    expect_int(read(kw_var_colormax), 0xFFFFFF);
    uint32_t other = image_create(ctx, 4, 4, 8, 0, nullptr, nullptr, nullptr, nullptr);
    uint32_t old = ctx->graphics->draw_image;
    // Only the current image handle is switched. The second image starts with its own defaults,
    // while the values set above stay with the first one.
    ctx->graphics->draw_image = other;
    expect_int(read(kw_var_drawfilter), 0);
    expect_int(read(kw_var_colormax), 255);
    expect_int(read(kw_var_drawmaxx), 3);
    // The old handle goes back before the other image is released, so that draw_image does not
    // name a released object.
    ctx->graphics->draw_image = old;
    cell_release(cell_ref(other));
    expect_int(read(kw_var_drawfilter), 300);
}

TEST_F(StateVarsTest, TextFlagsAlignmentAndKerning) {
    expect_int(read(kw_var_textleft), 1);
    expect_int(read(kw_var_textwrap), 1);
    expect_int(read(kw_var_textdraw), 1);
    expect_int(read(kw_var_texttabsize), 8);
    expect_int(read(kw_var_texthtmlantifont), 1);
    set(kw_var_textright, I(5));
    // Any nonzero value reads back as 1, and setting one alignment clears the one that was on.
    expect_int(read(kw_var_textright), 1);
    expect_int(read(kw_var_textleft), 0);
    set(kw_var_textright, I(0));
    // Clearing the active alignment does not fall back to left: all four read 0.
    for (keyword_handler h : {kw_var_textleft, kw_var_textright, kw_var_textcenter, kw_var_textjustified})
        expect_int(read(h), 0);
    set(kw_var_textkern, I(1));
    // A kern of 1 is replaced by 126, while other values such as 65 are stored as given.
    expect_int(read(kw_var_textkern), 126);
    set(kw_var_textkern, I(65));
    expect_int(read(kw_var_textkern), 65);
    set(kw_var_texttabsize, I(-12));
    expect_int(read(kw_var_texttabsize), -12);
    set(kw_var_textposy, S("42"));
    expect_int(read(kw_var_textposy), 42);
}

TEST_F(StateVarsTest, CopiesShareTheFontButNotTheText) {
    text_state a;
    text_state_init(ctx, &a, "layer1");
    uint32_t font = obj_new(nullptr, 4, OBJ_MEMDATA);  // a stand-in object for the font
    a.font_ref = font;  // the reference string_intern gave
    a.text_cell = S("hello");
    a.cursor_x = 9;
    // The handle is masked down to its slot index to reach the reference count, which is noted
    // before the copy so that the later checks can be relative to it.
    int32_t refs = obj_live_slot(font & CELL_INDEX_MASK)->references;
    text_state b;
    text_state_copy(&b, &a);
    // The copy takes its own reference to the font. The text, the cursor and the box width start
    // afresh in the copy, so its text cell is nil although the source holds "hello".
    EXPECT_EQ(obj_live_slot(font & CELL_INDEX_MASK)->references, refs + 1);
    EXPECT_TRUE(cell_is_nil(b.text_cell));
    EXPECT_EQ(b.cursor_x, 0);
    EXPECT_EQ(b.box_width, -1);
    // A snapshot and its restore leave the references as they were.
    text_state save;
    text_state_snapshot(&save, &a);
    text_state_restore(nullptr, &a, &save);
    EXPECT_EQ(obj_live_slot(font & CELL_INDEX_MASK)->references, refs + 1);
    // Release with a context removes the link hotspot variables, last first.
    value_cell n1 = S("layer1_htmlhot1"), n2 = S("layer1_htmlhot2");
    variable_assign(ctx, n1, I(1));
    variable_assign(ctx, n2, I(2));
    // The count tells the release how many names to build from "layer1": _htmlhot1 and _htmlhot2.
    a.link_count = 2;
    text_state_release(ctx, &a);
    EXPECT_EQ(variable_find(ctx, n1), nullptr);
    EXPECT_EQ(variable_find(ctx, n2), nullptr);
    EXPECT_EQ(a.link_count, 0);
    // The first release gave up one font reference and this gives up the last, so the slot is no
    // longer live.
    text_state_release(nullptr, &b);
    EXPECT_EQ(obj_live_slot(font & CELL_INDEX_MASK), nullptr);
    cell_release(n1);
    cell_release(n2);
}
