// Hotspots end to end inside the interpreter: scripts define hotspots, post pointer,
// button and key events into the intake, and mark which actions ran with which
// arguments, what the hotspot layers show and which cursor the window has.
#include <gtest/gtest.h>

#include <string>

#include "engine/variables.h"
#include "graphics/image_object.h"
#include "platform/cursors.h"
#include "present/layers/layer_record.h"
#include "present/present_state.h"
#include "present/triggers/hotspot_keywords.h"
#include "present/window.h"
#include "tests/unit/trigger_script_fixture.h"

namespace {

// t_layer name: marks "name@x,y" when the global layer of that name shows an image,
// else "name:-".
void t_layer(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[128];
    cell_format(ctx, name, n > 0 ? ctx->stack_top[0] : NIL_CELL, sizeof name);
    value_cell* v = n > 0 ? variable_find(ctx, ctx->stack_top[0]) : nullptr;
    layer_object* l = v ? layer_of_cell(*v) : nullptr;
    if (l && layer_first_image(l))
        log_mark(std::string(name) + "@" + std::to_string(l->x) + "," + std::to_string(l->y));
    else
        log_mark(std::string(name) + ":-");
    arg_drop(ctx, n);
}

// t_cursor: marks "cursor N S": the hotspots showing the hot cursor and the stock
// number of the main window's cursor (0 for a picture or none).
void t_cursor(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    auto picture = plat::cursor_picture(window_main(ctx)->cursor);
    log_mark("cursor " + std::to_string(ctx->present->hot_cursor_count) + " " +
             std::to_string(picture ? picture->stock : 0));
}

// t_mask name, w, h: a 1-bit image in the global variable, set in its left half.
void t_mask(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t w = static_cast<int32_t>(int_arg(ctx, n, 1)), h = static_cast<int32_t>(int_arg(ctx, n, 2));
    uint32_t image = image_create(ctx, w, h, 1, 2, nullptr, nullptr, nullptr, nullptr);
    if (image_object* im = obj_record_handle<image_object>(image, OBJ_IMAGE)) {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w / 2; x++) im->pixels[y * im->stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        if (value_cell* v = variable_global(ctx, ctx->stack_top[0])) cell_store(v, cell_ref(image));
    }
    arg_drop(ctx, n);
}

class HotspotScript : public WhenScript {
protected:
    void more_keywords() override {
        static const keyword_entry tests[] = {{"t_layer", t_layer}, {"t_cursor", t_cursor}, {"t_mask", t_mask}};
        keyword_register_table(tests, 3);
    }
};

// Routines every script shares: each marks its name and its arguments.
const char* const ROUTINES = R"(
t_mark "end"
goto fin
click:
t_mark "click"
args:
t_mark at_call(1)
if at_call(0) < 5 goto argsdone
t_mark at_call(2)
t_mark at_call(3)
t_mark at_call(4)
t_mark at_call(5)
argsdone:
return
down:
t_mark "down"
goto args
out:
t_mark "out"
goto args
rin:
t_mark "rin"
goto args
rout:
t_mark "rout"
goto args
fin:
)";

std::string script(const std::string& body) { return body + ROUTINES; }

TEST_F(HotspotScript, ClicksRunTheirActions) {
    const std::string square = "hotspot \"b\", click, \"position\", 10, 10, 49, 49, \"clickout\", out, "
                               "\"clickdown\", down\n";
    struct {
        const char* name;
        std::string body;
        const char* log;
    } cases[] = {
        {"click inside", square + "t_post 2, 20, 20, 0\nt_post 3, 21, 22, 0",
         "down b 10 10 49 49 click b 10 10 49 49 end"},
        {"pressed inside, released outside", square + "t_post 2, 20, 20, 0\nt_post 3, 80, 20, 0",
         "down b 10 10 49 49 out b end"},
        {"released without a press", square + "t_post 3, 80, 20, 0\nt_post 3, 20, 20, 0", "end"},
        {"pressed outside", square + "t_post 2, 80, 20, 0\nt_post 3, 20, 20, 0", "end"},
        // The corners are put in order; a bare label and numbers fill the options in turn.
        {"options by position", "hotspot \"b\", click, 49, 49, 10, 10\nt_post 2, 10, 10, 0\nt_post 3, 49, 49, 0",
         "click b 10 10 49 49 end"},
        // Button 1 selects the left button for the press; any button releases.
        {"left button only", "hotspot 1, \"b\", click, 0, 0, 9, 9, \"clickdown\", down\nt_post 4, 5, 5, 0\n"
                             "t_post 5, 5, 5, 0\nt_post 2, 5, 5, 0\nt_post 5, 5, 5, 0",
         "down b 0 0 9 9 click b 0 0 9 9 end"},
        // Pressing twice before the release runs the click once.
        {"two presses", square + "t_post 2, 20, 20, 0\nt_post 2, 20, 20, 0\nt_post 3, 20, 20, 0",
         "down b 10 10 49 49 down b 10 10 49 49 click b 10 10 49 49 end"},
        {"called by name", square + "cmd_hotdown \"b\"\ncmd_hotup $b\ncmd_hotup \"nothing\"",
         "down b 10 10 49 49 click b 10 10 49 49 end"},
        {"action words", "hotspot \"b\", \"scriptcall\", \"none.lmc\", 0, 0, 9, 9, \"clickdown\", \"gosub\", down\n"
                         "t_post 2, 5, 5, 0",
         "down b 0 0 9 9 end"},
        {"goto", "hotspot \"b\", \"goto\", there, 0, 0, 9, 9\nt_post 2, 5, 5, 0\nt_post 3, 5, 5, 0\n"
                 "t_mark \"missed\"\nthere:\nt_mark \"there\"\nt_mark at_call(1)",
         "there b end"},
        {"goto without a label", "hotspot \"b\", \"goto\"\nt_mark \"after\"", " stop"},
        // A label that names nothing runs nothing and stops nothing.
        {"label gone", "hotspot \"b\", nolabel, 0, 0, 9, 9\nt_post 2, 5, 5, 0\nt_post 3, 5, 5, 0", "end"},
        {"no area", "hotspot \"b\", click\nt_post 2, 5, 5, 0\nt_post 3, 5, 5, 0", "end"},
        {"redefined", square + "hotspot \"b\", down, 100, 100, 120, 120\nt_post 2, 20, 20, 0\n"
                               "t_post 3, 20, 20, 0\nt_post 2, 110, 110, 0\nt_post 3, 110, 110, 0",
         "down b 100 100 120 120 end"},
        {"disabled and enabled", square + "hotdisable \"b*\"\nt_post 2, 20, 20, 0\nt_post 3, 20, 20, 0\n"
                                          "hotenable b\nt_post 2, 20, 20, 0\nt_post 3, 20, 20, 0",
         "down b 10 10 49 49 click b 10 10 49 49 end"},
        // Clicks nobody reads fill the input queue; the hotspot still sees the next one.
        {"input queue full", square + "t_post 4, 500, 500, 0, 2100\nt_post 2, 20, 20, 0\nt_post 3, 20, 20, 0",
         "down b 10 10 49 49 click b 10 10 49 49 end"},
        {"freed", square + "hotfree \"b\"\nt_post 2, 20, 20, 0\nt_post 3, 20, 20, 0", "end"},
        // A link of HTML text is a hotspot over the link's text: one click runs it once.
        {"html link", "var_texthtml 1\ntext \"<a href=\\\"lnk\\\">link text</a>\"\nvar_texthtml 0\n"
                      "t_post 2, 5, 5, 0\nt_post 3, 5, 5, 0\nt_post 2, 200, 5, 0\nt_post 3, 200, 5, 0\n"
                      "goto lnkdone\nlnk:\nt_mark \"link\"\nreturn\nlnkdone:",
         "link end"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(script(c.body)), c.log);
    }
}

TEST_F(HotspotScript, KeyPressesThenReleasesAfterTheDelay) {
    EXPECT_EQ(run(script("hotspot \"b\", click, 0, 0, 9, 9, \"key\", \"f1\", \"clickdown\", down\n"
                         "t_post 1, 0, 0, 66\nt_post 1, 0, 0, 315\nt_mark \"wait\"\nt_clock 50\nt_mark \"later\"\n"
                         "t_clock 100\nt_mark \"done\"")),
              "down b 0 0 9 9 wait later click b 0 0 9 9 done end");
}

TEST_F(HotspotScript, RollOverImagesAndActions) {
    const std::string images = "imagenew \"r\", 20, 10, 24\nimagenew \"p\", 30, 15, 24\nimageposition 5, 6, \"p\"\n";
    struct {
        const char* name;
        std::string body;
        const char* log;
    } cases[] = {
        {"roll image", images + "hotspot \"b\", click, 10, 10, \"rollimage\", r, \"rollin\", rin, \"rollout\", rout\n"
                                "t_post 8, 0, 0, 0\nt_post 8, 15, 15, 0\nt_layer \"b_rolllayer0\"\nt_post 8, 16, 15, 0\n"
                                "t_post 8, 40, 15, 0\nt_layer \"b_rolllayer0\"",
         "rin b 10 10 29 19 b_rolllayer0@10,10 rout b b_rolllayer0:- end"},
        // Two roll images at their own places.
        {"two roll images", images + "hotspot \"b\", \"position\", 10, 10, 29, 19, \"rollimage\", 50, 60, r, "
                                     "\"rollimage\", p\nt_post 8, 15, 15, 0\nt_layer \"b_rolllayer0\"\n"
                                     "t_layer \"b_rolllayer1\"",
         "b_rolllayer0@50,60 b_rolllayer1@5,4 end"},
        {"roll actions without images", "hotspot \"b\", click, 10, 10, 19, 19, \"rollin\", rin, \"rollout\", rout\n"
                                        "t_post 8, 50, 50, 0\nt_post 8, 15, 15, 0\nt_post 8, 50, 50, 0",
         "rin b 10 10 19 19 rout b end"},
        // The pressed image sets the area at its offsets and shows in the hot layer
        // while the button is down.
        {"pressed image", images + "hotspot \"b\", click, \"image\", p\nt_post 2, 6, 7, 0\nt_layer \"b_hotlayer\"\n"
                                   "t_post 3, 34, 20, 0\nt_layer \"b_hotlayer\"",
         "b_hotlayer@0,0 click b 5 6 34 20 b_hotlayer:- end"},
        // Releasing inside takes the roll layers down too.
        {"release takes the roll layers down", images + "hotspot \"b\", click, 10, 10, \"rollimage\", r\n"
                                                        "t_post 8, 15, 15, 0\nt_post 2, 15, 15, 0\n"
                                                        "t_post 3, 15, 15, 0\nt_layer \"b_rolllayer0\"",
         "click b 10 10 29 19 b_rolllayer0:- end"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(script(c.body)), c.log);
    }
}

TEST_F(HotspotScript, HotCursorUntilThePointerLeftEveryHotspot) {
    EXPECT_EQ(run(script("mousecursor \"wait\"\nmousecursorhot \"hand\"\n"
                         "hotspot \"a\", click, 0, 0, 49, 49\nhotspot \"b\", click, 30, 30, 79, 79\n"
                         "t_post 8, 10, 10, 0\nt_cursor\nt_post 8, 40, 40, 0\nt_cursor\n"
                         "t_post 8, 60, 60, 0\nt_cursor\nt_post 8, 90, 90, 0\nt_cursor")),
              "cursor 1 4 cursor 2 4 cursor 1 4 cursor 0 16 end");
    // Without a kept cursor the arrow comes back; a hotspot that never showed the hot
    // cursor restores nothing.
    EXPECT_EQ(run(script("mousecursorhot \"hand\"\nhotspot \"a\", click, 0, 0, 49, 49\n"
                         "t_post 8, 10, 10, 0\nmousecursorhot \"no\"\nhotspot \"b\", click, 100, 100, 109, 109\n"
                         "cmd_curout \"b\"\nt_cursor\nt_post 8, 90, 90, 0\nt_cursor")),
              "cursor 1 4 cursor 0 2 end");
}

// A 1-bit image given as the image is the mask: only its set pixels hit, and an area
// larger than the mask hits nowhere past it.
TEST_F(HotspotScript, MaskImageHitsOnItsSetPixels) {
    EXPECT_EQ(run(script("t_mask \"m\", 16, 8\nhotspot \"b\", click, 100, 50, 139, 69, \"image\", m\n"
                         "t_post 2, 110, 52, 0\nt_post 3, 110, 52, 0\nt_post 2, 120, 52, 0\nt_post 3, 120, 52, 0\n"
                         "t_post 2, 103, 60, 0\nt_post 3, 103, 60, 0\nt_post 2, 103, 52, 0\nt_post 3, 103, 52, 0")),
              "click b 100 50 139 69 end");
}

// A hotspot freed or redefined by its own action: the action ends, nothing else runs
// on the old definition.
TEST_F(HotspotScript, FreedOrRedefinedByItsOwnAction) {
    EXPECT_EQ(run(script("hotspot \"b\", own, 0, 0, 9, 9, \"clickdown\", down\ngoto go\nown:\nt_mark \"own\"\n"
                         "hotfree \"b\"\nreturn\ngo:\nt_post 2, 5, 5, 0\nt_post 3, 5, 5, 0\nt_post 2, 5, 5, 0\n"
                         "t_post 3, 5, 5, 0")),
              "down b 0 0 9 9 own end");
    EXPECT_EQ(run(script("hotspot \"b\", own, 0, 0, 9, 9\ngoto go\nown:\nt_mark \"own\"\n"
                         "hotspot \"b\", click, 0, 0, 9, 9\nreturn\ngo:\nt_post 2, 5, 5, 0\nt_post 3, 5, 5, 0\n"
                         "t_post 2, 5, 5, 0\nt_post 3, 5, 5, 0")),
              "own click b 0 0 9 9 end");
}

// Entries queued while the script runs deeper than the hotspot wait; disabling it
// drops them.
TEST_F(HotspotScript, DisablingDropsWaitingEntries) {
    EXPECT_EQ(run(script("hotspot \"b\", click, 0, 0, 9, 9\nsub\nt_mark \"back\"\ngoto done\nsub:\n"
                         "t_post 2, 5, 5, 0\nt_post 3, 5, 5, 0\nhotdisable \"b\"\nreturn\ndone:\nhotenable \"b\"")),
              "back end");
}

TEST_F(HotspotScript, HtmlLinksAreHotspots) {
    fresh_context();
    rect16 area{10, 20, 30, 40};
    value_cell label = cell_ref(string_intern_literal("nolabel"));
    hotspot_link_make(ctx, "page", 1, area, &label, 1);
    hotspot_link_make(ctx, "page", 2, area, &label, 1);
    value_cell one = cell_ref(string_intern_literal("page_htmlhot1"));
    value_cell two = cell_ref(string_intern_literal("page_htmlhot2"));
    ASSERT_NE(variable_find(ctx, one), nullptr);
    ASSERT_NE(variable_find(ctx, two), nullptr);
    EXPECT_EQ(ctx->present->whens.count, 6);  // press, release and release outside each
    hotspot_links_free(ctx, "page", 2);
    EXPECT_EQ(variable_find(ctx, one), nullptr);
    EXPECT_EQ(variable_find(ctx, two), nullptr);
    EXPECT_EQ(ctx->present->whens.count, 0);
}

}  // namespace
