// "When" triggers end to end inside the interpreter: scripts define triggers, post
// events into the intake and move the clock through test keywords, and mark what ran;
// every script runs with the decoded form and without it.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/image_object.h"
#include "present/present_state.h"
#include "present/triggers/trigger_queue.h"
#include "present/triggers/when_object.h"
#include "tests/unit/trigger_script_fixture.h"

namespace {

// A tail every script shares: a few idle steps, then "end".
const char* const TAIL = R"(
i = 0
idle:
i = $i + 1
if $i < 8 goto idle
t_mark "end"
goto fin
h:
t_mark "h"
return
fin:
)";

TEST_F(WhenScript, EventKindsFireTheirTriggers) {
    struct {
        const char* name;
        const char* body;
        const char* log;
    } cases[] = {
        {"any key", "whennew k, \"key\", \"gosub\", h\nt_post 1, 0, 0, 66", "h end"},
        {"named key", "whennew k, \"A\", \"gosub\", h\nt_post 1, 0, 0, 66\nt_post 1, 0, 0, 65", "h end"},
        {"left button only", "whennew k, \"mousedown1\", \"gosub\", h\nt_post 4, 5, 5, 0\nt_post 2, 5, 5, 0", "h end"},
        {"any button down", "whennew k, \"mousedown\", \"gosub\", h\nt_post 6, 5, 5, 0\nt_post 3, 5, 5, 0", "h end"},
        {"button up", "whennew k, \"mouseup3\", \"gosub\", h\nt_post 6, 5, 5, 0\nt_post 7, 5, 5, 0", "h end"},
        {"move", "whennew k, \"mousemove\", \"gosub\", h\nt_post 8, 5, 5, 0\nt_post 8, 6, 5, 0", "h h end"},
        {"press inside a square", "whennew k, \"mousedown\", \"inside\", 0, 0, 99, 99, \"gosub\", h\n"
                                  "t_post 2, 150, 50, 0\nt_post 2, 50, 50, 0",
         "h end"},
        {"press outside a square", "whennew k, \"mousedown\", \"outside\", 0, 0, 99, 99, \"gosub\", h\n"
                                   "t_post 2, 50, 50, 0\nt_post 2, 150, 50, 0",
         "h end"},
        // Moving into the square fires once per entry.
        {"entering", "whennew k, \"inside\", 10, 10, 50, 50, \"gosub\", h\nt_post 8, 0, 0, 0\nt_post 8, 20, 20, 0\n"
                     "t_post 8, 30, 30, 0\nt_post 8, 60, 60, 0\nt_post 8, 20, 21, 0",
         "h h end"},
        {"goto", "whennew k, \"key\", \"goto\", there\nt_post 1, 0, 0, 65\nt_mark \"missed\"\nthere:\nt_mark \"there\"",
         "there end"},
        // Only the exact word "goto" jumps; an option in capitals is a key name.
        {"GOTO is a gosub", "whennew k, \"key\", \"GOTO\", h\nt_post 1, 0, 0, 65\nt_mark \"back\"", "h back end"},
        {"capitals are a key name", "whennew k, \"KEY\", \"gosub\", h\nt_post 1, 0, 0, 65", "end"},
        {"three arguments define nothing", "whennew k, \"gosub\", h\nt_post 1, 0, 0, 65", "end"},
        {"two clicks", "whennew k, \"mousedown\", \"gosub\", h\nt_post 2, 1, 1, 0, 2", "h h end"},
        {"unique", "whennew k, \"mousedown\", \"unique\", \"gosub\", h\nt_post 2, 1, 1, 0, 2", "h end"},
        {"disabled", "whennew k, \"key\", \"gosub\", h\nwhendisable \"k*\"\nt_post 1, 0, 0, 65\nwhenenable k\n"
                     "t_post 1, 0, 0, 65",
         "h end"},
        {"freed", "whennew k, \"key\", \"gosub\", h\nt_post 1, 0, 0, 65, 3\nwhenfree k\nt_post 1, 0, 0, 65", "h h h end"},
        // A new definition under the same name drops what the old one queued.
        {"redefined", "whennew k, \"key\", \"after\", 100, \"gosub\", h\nt_post 1, 0, 0, 65\n"
                      "whennew k, \"mousedown\", \"gosub\", h\nt_clock 200",
         "end"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(std::string(c.body) + TAIL), c.log);
    }
}

TEST_F(WhenScript, TimedTriggersAndTheirOrder) {
    struct {
        const char* name;
        const char* body;
        const char* log;
    } cases[] = {
        {"delay", "whennew k, \"key\", \"after\", 500, \"gosub\", h\nt_post 1, 0, 0, 65\nt_mark \"wait\"\n"
                  "t_clock 600\nt_mark \"later\"",
         "wait h later end"},
        // Leaving the area cancels the delayed press.
        {"delay cancelled", "whennew k, \"after\", 500, \"inside\", 0, 0, 99, 99, \"mousedown\", \"gosub\", h\n"
                            "t_post 2, 50, 50, 0\nt_post 8, 150, 150, 0\nt_clock 600",
         "end"},
        // One press queues the timed entry first; the untimed one still runs first.
        {"untimed before a due timed entry", "whennew t, \"mousedown\", \"after\", 0, \"gosub\", tl\n"
                                         "whennew k, \"mousedown\", \"gosub\", h\n"
                                         "t_post 2, 1, 1, 0\ngoto t2\ntl:\nt_mark \"t\"\n"
                                         "return\nt2:",
         "h t end"},
        {"interval", "whennew k, \"always\", \"after\", 100, \"gosub\", h\nt_clock 150\nt_mark \"a\"\nt_clock 100\n"
                     "t_mark \"b\"\nwhendisable k\nt_clock 100",
         "h a h b end"},
        // Untimed "always" takes turns with the main script until disabled.
        {"always", "n = 0\nwhennew k, \"always\", \"gosub\", rep\nt_mark \"main\"\ngoto done\nrep:\nn = $n + 1\n"
                   "t_mark $n\nif $n < 3 goto r\nwhendisable k\nr:\nreturn\ndone:",
         "1 2 3 main end"},
        {"freed by its own action", "whennew k, \"always\", \"gosub\", own\ngoto done\nown:\nt_mark \"own\"\n"
                                    "whenfree k\nreturn\ndone:",
         "own end"},
        {"label gone", "whennew k, \"key\", \"gosub\", nolabel\nt_post 1, 0, 0, 65", "end"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(std::string(c.body) + TAIL), c.log);
    }
}

TEST_F(WhenScript, CallLevels) {
    const char* sub = R"(
t_mark "end"
goto fin
sub1:
t_mark "s"
t_post 1, 0, 0, 65
t_mark "s2"
return
sub2:
whennew k, "key", "gosub", h
sub3
return
sub4:
whennew k, "key", "gosub", h
return
sub3:
t_post 1, 0, 0, 65
t_mark "s3"
return
h:
t_mark "h"
return
fin:
)";
    // Made at the main level: waits until the script is back there.
    EXPECT_EQ(run(std::string("whennew k, \"key\", \"gosub\", h\nsub1\n") + sub), "s s2 h end");
    EXPECT_EQ(run(std::string("var_wheninsub = 1\nwhennew k, \"key\", \"gosub\", h\nsub1\n") + sub), "s h s2 end");
    // Made inside a subroutine: waits while the script runs deeper, and runs at its own
    // level and at any outer one.
    EXPECT_EQ(run(std::string("sub2\n") + sub), "s3 h end");
    EXPECT_EQ(run(std::string("sub4\nt_post 1, 0, 0, 65\nt_mark \"main\"\n") + sub), "h main end");
}

TEST_F(WhenScript, FloodFillsTheQueueAndDropsTheRest) {
    EXPECT_EQ(run("n = 0\nwhennew k, \"mousemove\", \"gosub\", c\nt_post 8, 0, 0, 0, 2100\ni = 0\nw:\n"
                  "i = $i + 1\nif $i < 3000 goto w\nt_mark $n\ngoto fin\nc:\nn = $n + 1\nreturn\nfin:\n"),
              "2048");
}

// The mask test reads only inside the mask image, at every depth.
TEST_F(WhenScript, MaskHitsReadInsideTheMask) {
    for (int32_t bits : {1, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        uint32_t h = image_create(ctx, 9, 3, bits, bits <= 8 ? (1 << bits) : 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(h, NIL_HANDLE);
        image_object* im = obj_record_handle<image_object>(h, OBJ_IMAGE);
        ASSERT_NE(im->pixels, nullptr);
        // Top row (stored last), column 8: all bits set.
        uint8_t* top = im->pixels + 2 * im->stride;
        if (bits == 1) {
            top[1] = 0x80;
        } else {
            // The full value: every bit of the pixel, or the low 24 of a 32-bit one.
            for (int32_t b = 0; b < std::min(bits / 8, 3); b++) top[8 * (bits / 8) + b] = 0xFF;
        }
        value_cell wc = when_new(ctx);
        when_object* w = when_of_cell(wc);
        w->mask = 1;
        w->mask_image = cell_ref(h);
        w->mask_value = when_full_mask_value(w->mask_image);
        w->area_x = 100;
        w->area_y = 200;
        EXPECT_TRUE(when_mask_hit(w, 108, 200));
        EXPECT_FALSE(when_mask_hit(w, 107, 200));
        EXPECT_FALSE(when_mask_hit(w, 108, 201));
        for (auto [x, y] : {std::pair{109, 200}, {99, 200}, {108, 199}, {108, 203}, {-40000, 200}})
            EXPECT_FALSE(when_mask_hit(w, x, y)) << x << "," << y;
        cell_release(wc);
    }
}

}  // namespace
