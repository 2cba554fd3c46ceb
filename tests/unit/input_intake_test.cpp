// The keyboard and mouse intake on the in-memory display: events posted as the
// desktop gives them go through the display's translation into the queue, the
// variables and keyget.
#include <SDL_keycode.h>

#include <string>

#include "engine/process_state.h"
#include "engine/variables.h"
#include "window_input_fixture.h"
#include "platform/display.h"
#include "present/input_intake.h"
#include "present/input_keys.h"
#include "present/present_state.h"
#include "present/window.h"
#include "present/window_keywords.h"

namespace {

class IntakeTest : public WindowInputFixture {
protected:
    void TearDown() override {
        // Leave no button or modifier held for the next test.
        w = window_main(ctx)->hwnd;
        for (int b : {1, 2, 3}) plat::window_post_native_button(w, b, false, 0, 0);
        plat::window_post_native_key(w, false, SDLK_LSHIFT, 0, false);
        WindowInputFixture::TearDown();
    }
    void key(int32_t sym, uint32_t mods = 0, bool repeat = false) {
        plat::window_post_native_key(w, true, sym, mods, repeat);
        plat::window_post_native_key(w, false, sym, mods, false);
    }
    int64_t var(keyword_handler h) {
        EXPECT_EQ(call(h, {}), 1);
        value_cell v = ctx->stack_top[0];
        int64_t n = cell_is_int(v) ? cell_int64(v) : -999;
        vm_pop(ctx);
        return n;
    }
    // The codes of the queued key events, oldest first.
    std::vector<int32_t> key_codes() {
        std::vector<int32_t> out;
        input_event e;
        for (int32_t i = 1; event_at(ctx, i, &e); i++)
            if (e.type == INPUT_KEY) out.push_back(static_cast<int32_t>(e.key & 0xFFFF));
        return out;
    }
    std::string text_of(value_cell c) {
        int32_t n = 0;
        const uint8_t* b = obj_bytes(c, &n);
        return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)) : std::string("<nil>");
    }
    value_cell* variable(const char* name) { return variable_find(ctx, S(name)); }
};

}  // namespace

TEST(KeyNames, CodesAndNamesConvertBothWays) {
    struct {
        const char* name;
        int32_t code;
    } cases[] = {{"f1", 315},        {"shift-f1", 340},  {"ctrl-left", 371}, {"alt-x", 301},    {"A", 65},
                 {"ctrl-a", 1},      {"shift-tab", 271}, {"ctrl-return", 10}, {"ctrl-backsp", 127}, {"f12", 390},
                 {"alt-f11", 395},   {"ctrl-ins", 402},  {"alt-del", 419},   {"space", 32},     {"esc", 27},
                 {"shift-left", 331 + KEY_SHIFT_BIT}, {"ctrl-1", '1' + KEY_CTRL_BIT}, {"pgup", 329},
                 {"\xFF", 255}};  // the last character, no extended key
    for (auto& c : cases) {
        EXPECT_EQ(input_key_from_name(c.name), c.code) << c.name;
        char name[32];
        input_key_to_name(c.code, name);
        EXPECT_STREQ(name, c.name) << c.code;
        EXPECT_EQ(input_key_canonical(c.code), c.code) << c.name;
    }
    // Prefixes ignore letter case, names do not; unknown names give 0.
    EXPECT_EQ(input_key_from_name("SHIFT-f1"), 340);
    EXPECT_EQ(input_key_from_name("F1"), 0);
    EXPECT_EQ(input_key_from_name("nosuchkey"), 0);
    EXPECT_EQ(input_key_from_name("shift-a"), 'A');
    // The forms a key down gives become their own names' codes.
    EXPECT_EQ(input_key_canonical(315 + KEY_SHIFT_BIT), 340);
    EXPECT_EQ(input_key_canonical('X' + KEY_ALT_BIT), 301);
    EXPECT_EQ(input_key_canonical(3), 3);
    EXPECT_EQ(input_key_canonical(0), 0);
    const char* const table[] = {nullptr, "one", "two"};
    EXPECT_EQ(name_table_find(table, 2, "two"), 2);
    EXPECT_EQ(name_table_find(table, 2, "Two"), 0);
}

TEST_F(IntakeTest, DesktopKeysBecomeKeyCodes) {
    key(SDLK_F1);
    key(SDLK_F1, plat::KEYMOD_SHIFT);
    key(SDLK_LEFT, plat::KEYMOD_CTRL);
    key(SDLK_x, plat::KEYMOD_ALT);
    plat::window_post_native_key(w, true, SDLK_LSHIFT, plat::KEYMOD_SHIFT, false);
    plat::window_post_native_text(w, "A");  // Shift+A types the capital
    plat::window_post_native_key(w, false, SDLK_LSHIFT, 0, false);
    key(SDLK_a, plat::KEYMOD_CTRL);         // Ctrl+A gives the control character
    key(SDLK_RETURN);
    key(SDLK_TAB, plat::KEYMOD_SHIFT);
    plat::window_post_native_text(w, "\xc3\xa9");  // é, Windows-1252 233
    key(SDLK_F11, plat::KEYMOD_CTRL);
    std::vector<int32_t> want = {315, 340, 371, 301, 65, 1, 13, 271, 233, 393};
    EXPECT_EQ(key_codes(), want);
    EXPECT_EQ(var(kw_var_keypressed), 10);
    EXPECT_EQ(var(kw_var_mousekey), 10);
}

TEST_F(IntakeTest, RepeatsAndModifierVariables) {
    plat::window_post_native_key(w, true, SDLK_DOWN, 0, false);
    for (int i = 0; i < 3; i++) plat::window_post_native_key(w, true, SDLK_DOWN, 0, true);
    EXPECT_EQ(key_codes(), std::vector<int32_t>(4, 336));
    EXPECT_EQ(var(kw_var_keydownshift), 0);
    EXPECT_EQ(var(kw_var_keyupshift), 1);
    plat::window_post_native_key(w, true, SDLK_LSHIFT, plat::KEYMOD_SHIFT | plat::KEYMOD_CTRL, false);
    EXPECT_EQ(var(kw_var_keydownshift), 1);
    EXPECT_EQ(var(kw_var_keyupshift), 0);
    EXPECT_EQ(var(kw_var_keydownctrl), 1);
    EXPECT_EQ(var(kw_var_keydownalt), 0);
    EXPECT_EQ(var(kw_var_keyupalt), 1);
    // The script may set the count; the intake counts on from there.
    call(kw_var_keypressed, {I(100)});
    key(SDLK_F2);
    EXPECT_EQ(var(kw_var_keypressed), 101);
}

TEST_F(IntakeTest, EscapeStopsQuietlyAndIsStillQueued) {
    key(SDLK_ESCAPE);
    EXPECT_EQ(ctx->stop_code.load(), 1);
    EXPECT_EQ(key_codes(), std::vector<int32_t>{27});
}

TEST_F(IntakeTest, FullQueueDropsAndFlushingMakesRoom) {
    // A burst of 10,000 keys: the first 2,048 are kept, the rest counted as dropped.
    for (int i = 0; i < 10000; i++) plat::window_post_native_key(w, true, SDLK_F3, 0, true);
    EXPECT_EQ(event_count(ctx), INPUT_QUEUE_SIZE);
    EXPECT_EQ(ctx->present->input.dropped.load(), 10000u - INPUT_QUEUE_SIZE);
    EXPECT_FALSE(input_post_event(ctx, 2, 5, 5, 0));
    EXPECT_EQ(var(kw_var_keypressed), 10000);
    plat::window_post_native_button(w, 1, true, 3, 4);  // dropped, yet the state is kept
    EXPECT_EQ(var(kw_var_mousedown1), 1);
    call(kw_keyflush, {});
    vm_pop(ctx);  // the frame keyflush leaves
    EXPECT_EQ(event_count(ctx), 0);
    key(SDLK_F4);
    EXPECT_EQ(key_codes(), std::vector<int32_t>{318});
}

TEST_F(IntakeTest, KeygetForms) {
    // With no key queued: one argument stores the empty text, two store nil.
    call(kw_keyget, {S("k")});
    EXPECT_EQ(text_of(*variable("k")), "");
    call(kw_keyget, {S("n"), I(1)});
    EXPECT_TRUE(cell_is_nil(*variable("n")));

    plat::window_post_native_button(w, 1, true, 1, 1);  // a click between the keys stays
    key(SDLK_HOME);
    plat::window_post_native_text(w, "q");
    key(SDLK_F1, plat::KEYMOD_SHIFT);
    call(kw_keyget, {S("k")});
    EXPECT_EQ(text_of(*variable("k")), std::string("G\x01", 2));  // 327 as its two bytes
    call(kw_keyget, {S("n"), I(1)});
    EXPECT_EQ(text_of(*variable("n")), "q");
    key(SDLK_LEFT, plat::KEYMOD_CTRL);
    // Without arguments every key is pushed, the oldest on top.
    EXPECT_EQ(call(kw_keyget, {}), 2);
    EXPECT_EQ(text_of(ctx->stack_top[0]), std::string("T\x01", 2));  // 340
    EXPECT_EQ(text_of(ctx->stack_top[1]), std::string("s\x01", 2));  // 371
    vm_pop(ctx);
    vm_pop(ctx);
    EXPECT_EQ(key_codes(), std::vector<int32_t>{});
    EXPECT_EQ(event_count(ctx), 1);  // the click
    call(kw_keyget, {S("n"), I(1)});
    EXPECT_TRUE(cell_is_nil(*variable("n")));
}

TEST_F(IntakeTest, ButtonsSetTheMouseVariables) {
    plat::window_post_native_button(w, 1, true, 10, 20);
    plat::window_post_native_button(w, 3, true, 11, 21);
    EXPECT_EQ(var(kw_var_mousepressed), 3);
    EXPECT_EQ(var(kw_var_mousedown), 3);
    EXPECT_EQ(var(kw_var_mousedown1), 1);
    EXPECT_EQ(var(kw_var_mousedown2), 1);
    EXPECT_EQ(var(kw_var_mousedown3), 0);
    EXPECT_EQ(var(kw_var_mouseup), 0);
    EXPECT_EQ(var(kw_var_mouseup3), 1);
    EXPECT_EQ(var(kw_var_mousekey), 1);  // a button down with no key yet
    plat::window_post_native_button(w, 1, false, 12, 22);
    plat::window_post_native_button(w, 3, false, 13, 23);
    EXPECT_EQ(var(kw_var_mouseup), 1);
    EXPECT_EQ(var(kw_var_mousekey), 0);
    input_state& s = ctx->present->input;
    EXPECT_EQ(s.down_at.load(), input_pack_point(11, 21));
    EXPECT_EQ(s.up_at.load(), input_pack_point(13, 23));
    input_event e;
    ASSERT_TRUE(event_at(ctx, 1, &e));
    EXPECT_EQ(e.type, 2u);
    EXPECT_EQ(e.position, 10u | (20u << 16));
    EXPECT_EQ(e.key, 1u << 16);  // the left button down when posted
    ASSERT_TRUE(event_at(ctx, 4, &e));
    EXPECT_EQ(e.type, 5u);
    EXPECT_EQ(e.key, 0u);
    // Moves are never queued, and a move to the same point is dropped before any work.
    EXPECT_TRUE(input_post_event(ctx, 8, 50, 60, 0));
    EXPECT_FALSE(input_post_event(ctx, 8, 50, 60, 0));
    EXPECT_EQ(event_count(ctx), 4);
    EXPECT_EQ(s.pointer.load(), input_pack_point(50, 60));
}

TEST_F(IntakeTest, ScaledWindowCoordinates) {
    call(kw_windowscaled, {I(1280), I(960)});  // 640 x 480 shown at twice the size
    struct {
        int32_t x, y, want_x, want_y;
    } cases[] = {{100, 50, 50, 25}, {0, 50, 0, 25}, {51, 0, 25, 0}, {1279, 959, 639, 479},
                 {-20, 5000, -10, 2500}};  // a drag that left the window
    for (auto& c : cases) {
        plat::window_post_native_button(w, 1, true, c.x, c.y);
        EXPECT_EQ(ctx->present->input.down_at.load(), input_pack_point(c.want_x, c.want_y)) << c.x << "," << c.y;
    }
    // Outside the picture (over a backdrop) the point stays -1, -1.
    input_post_event(ctx, 8, -1, -1, 0);
    EXPECT_EQ(ctx->present->input.pointer.load(), input_pack_point(-1, -1));
}

TEST_F(IntakeTest, FlushingClicksKeepsKeysInOrder) {
    plat::window_post_native_button(w, 1, true, 1, 1);
    key(SDLK_F5);
    plat::window_post_native_button(w, 1, false, 1, 1);
    plat::window_post_native_button(w, 2, true, 1, 1);
    plat::window_post_native_button(w, 2, false, 1, 1);
    key(SDLK_F6);
    EXPECT_EQ(event_find_type(ctx, 3), 3);
    EXPECT_EQ(event_find_last_type(ctx, INPUT_KEY), 6);
    event_flush_clicks(ctx);
    EXPECT_EQ(event_count(ctx), 2);
    EXPECT_EQ(key_codes(), (std::vector<int32_t>{319, 320}));
    EXPECT_FALSE(event_remove_type(ctx, 2));
}

TEST_F(IntakeTest, SmallModeAndAClosedWindowIgnoreInput) {
    process_state.small = 1;
    key(SDLK_F1);
    plat::window_post_native_button(w, 1, true, 1, 1);
    plat::window_post_native_button(w, 1, false, 1, 1);
    process_state.small = 0;
    EXPECT_EQ(event_count(ctx), 0);
    EXPECT_EQ(var(kw_var_keypressed), 0);
    call(kw_windowclose, {});
    EXPECT_EQ(window_main(ctx)->hwnd, nullptr);
    // What reached the intake without a window still counts and queues, as before.
    EXPECT_TRUE(input_post_event(ctx, 2, 5, 5, 0));
    EXPECT_EQ(event_count(ctx), 1);
    EXPECT_FALSE(input_post_event(nullptr, 2, 5, 5, 0));
}
