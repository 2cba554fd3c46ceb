// Screen-saver mode on the in-memory display: the window it makes, the input watch
// and its grace time against a moved clock, and the settings in control.ini.
#include <SDL_keycode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "engine/process_state.h"
#include "platform/display.h"
#include "present/present_state.h"
#include "present/saver_watch.h"
#include "present/mouse_keywords.h"
#include "present/screen_saver.h"
#include "window_input_fixture.h"

namespace {

// Brackets each test with a saved copy of process_state and of the clock base, because the tests
// arm the watch and move the clock, and both would otherwise carry over into the next test.
class SaverTest : public WindowInputFixture {
protected:
    void SetUp() override {
        // The copy is taken before bound is changed, so TearDown puts back the value from before
        // the test.
        saved = process_state;
        process_state.bound = 1;
        WindowInputFixture::SetUp();
    }
    void TearDown() override {
        // The base fixture goes down first, while the test's clock and process state still apply;
        // only then are both put back.
        WindowInputFixture::TearDown();
        clock_set_base_time(clock_base_saved);
        process_state = saved;
    }
    // Moves the clock on by the milliseconds.
    void advance_ms(uint64_t ms) { clock_set_base_time(clock_get_base_time() + clock_from_ms(ms)); }
    void press(int32_t sym) { plat::window_post_native_key(w, true, sym, 0, false); }
    // True for an ended saver run and for a script error alike; tests that must tell them apart
    // compare stop_code itself.
    bool stopped() { return ctx->stop_code.load() != 0; }
    process_state_record saved{};
    // Read while the fixture object is built, before advance_ms can run, so it is the unmoved
    // base.
    uint64_t clock_base_saved = clock_get_base_time();
};

}  // namespace

TEST_F(SaverTest, AnyInputEndsTheRunAfterTheGraceTime) {
    call(kw_screensaver, {});
    EXPECT_EQ(process_state.saver_armed, 1);
    EXPECT_EQ(ctx->present->sysesc.load(), 0);
    EXPECT_FALSE(plat::window_cursor_shown(w));
    // 1400 ms is still inside the grace time and 1400 + 200 = 1600 ms is past it, so the two steps
    // enclose the limit.
    advance_ms(1400);
    press(SDLK_a);
    plat::window_post_native_motion(w, 10, 10);
    EXPECT_FALSE(stopped());
    EXPECT_EQ(event_count(ctx), 0);  // watched input goes no further
    advance_ms(200);
    plat::window_post_native_motion(w, 11, 10);
    EXPECT_EQ(ctx->stop_code.load(), 1);
    EXPECT_EQ(process_state.saver_done, 1);
}

TEST_F(SaverTest, OptionWordsChooseTheInputThatEnds) {
    call(kw_screensaver, {S("mouseclick")});
    // Well past the grace time, so what is ignored below is ignored because of the option word.
    advance_ms(2000);
    press(SDLK_F1);
    plat::window_post_native_motion(w, 10, 10);
    // The left button going down does not end the run; its release does.
    plat::window_post_native_button(w, 1, true, 10, 10);
    EXPECT_FALSE(stopped());
    EXPECT_EQ(event_count(ctx), 2);  // the key and the press, queued as usual
    plat::window_post_native_button(w, 1, false, 10, 10);
    EXPECT_TRUE(stopped());

    // The first half ended the run, so its marks are cleared by hand; otherwise stopped() would
    // still be true at the end of the second half.
    ctx->stop_code.store(0);
    process_state.saver_done = 0;
    call(kw_screensaver, {S("interactive")});
    advance_ms(2000);
    press(SDLK_a);
    plat::window_post_native_button(w, 3, true, 1, 1);
    plat::window_post_native_button(w, 3, false, 1, 1);
    EXPECT_FALSE(stopped());
}

TEST_F(SaverTest, TheWindowCoversTheDesktopOnTop) {
    window_update(ctx);
    call(kw_screensaver, {S("keypress"), I(800), I(600)});
    EXPECT_EQ(process_state.saver_end_on_key, 1);
    EXPECT_EQ(process_state.saver_end_on_move, 0);
    plat::WindowPlacement p = plat::window_placement(w);
    EXPECT_EQ(p.image_width, 800);
    EXPECT_EQ(p.image_height, 600);
    // Starts at 1 so that a 0 afterwards shows the call really wrote black.
    uint32_t rgb = 1;
    EXPECT_TRUE(plat::window_has_backdrop(w, &rgb));
    EXPECT_EQ(rgb, 0u);
    EXPECT_TRUE(plat::window_topmost(w));
    // Only the top style bit is tested; the others are left free.
    EXPECT_EQ(plat::window_style(w) & 0x80000000u, 0x80000000u);
    // In saver mode the window does not close.
    plat::window_inject_close(w);
    EXPECT_FALSE(stopped());
}

TEST_F(SaverTest, SettingsModeBadWordsAndAnUnboundScript) {
    // A script run from the command line only gets the window: the pointer shows, the
    // watch stays off, and clicks queued before are dropped.
    process_state.bound = 0;
    // The pointer is hidden and a click queued first, so the checks after the call show a change
    // and not the starting state.
    call(kw_mousedisplay, {S("off")});
    plat::window_post_native_button(w, 2, true, 1, 1);
    call(kw_screensaver, {});
    EXPECT_TRUE(plat::window_cursor_shown(w));
    EXPECT_EQ(process_state.saver_armed, 0);
    EXPECT_EQ(event_count(ctx), 0);
    // The bound call in the first test leaves 0 here instead.
    EXPECT_EQ(ctx->present->sysesc.load(), 27);

    // A valid first word does not excuse a bad one after it.
    call(kw_screensaver, {S("keypress"), S("sometimes")});
    EXPECT_EQ(ctx->stop_code.load(), ERR_SYNTAXERROR);
    ctx->stop_code.store(0);
    // With settings set, the call itself ends the run with code 1; no input is posted.
    process_state.settings = 1;
    call(kw_screensaver, {});
    EXPECT_EQ(ctx->stop_code.load(), 1);
    plat::window_post_native_button(w, 2, false, 1, 1);
}

// The result is the first time minus the second: 1.5 s against 0 gives 150, and 0 against 1 s
// gives -100, not a huge wrapped number.
TEST(SaverClock, HundredthsKeepTheSign) {
    EXPECT_EQ(saver_hundredths(CLOCK_ONE_SECOND * 3 / 2, 0), 150);
    EXPECT_EQ(saver_hundredths(0, CLOCK_ONE_SECOND), -100);
    EXPECT_EQ(saver_hundredths(5, 5), 0);
}

TEST_F(SaverTest, SettingsInControlIniAndTheDesktopSaver) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumora_saver_" + std::to_string(getpid()));
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string keep = old ? old : "";
    // Must come before the first settings call, so that control.ini is written under the temporary
    // directory and not among the user's own data.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    EXPECT_EQ(call(kw_scrvalueset, {S("Speed"), I(5)}), 1);
    // Each call leaves a result; popping it makes stack_top[0] the result of the next one.
    vm_pop(ctx);
    ASSERT_EQ(call(kw_scrvalueget, {S("Speed")}), 1);
    int32_t n = 0;
    const uint8_t* b = obj_bytes(ctx->stack_top[0], &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)), "5");
    vm_pop(ctx);
    call(kw_scrvalueset, {S("Speed")});  // no value: the key goes
    vm_pop(ctx);
    call(kw_scrvalueget, {S("Speed")});
    // n still holds 1 from reading "5", so a 0 shows that the value is now empty.
    obj_bytes(ctx->stack_top[0], &n);
    EXPECT_EQ(n, 0);
    vm_pop(ctx);
    std::ifstream ini(dir / "lumora/windows/control.ini");
    std::string first;
    std::getline(ini, first);
    // getline removes only the line feed, so a carriage return is cut off here; without one the
    // whole line is compared.
    EXPECT_EQ(first.substr(0, first.find('\r')), "[Screen Saver.LUMORA]");
    if (old) {
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(dir);

    call(kw_screnable, {S("off")});
    EXPECT_FALSE(plat::display_screensaver_allowed());
    call(kw_screnable, {});
    EXPECT_TRUE(plat::display_screensaver_allowed());
}
