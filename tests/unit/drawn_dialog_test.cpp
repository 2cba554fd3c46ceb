// The drawn dialogs in memory: their pictures, the controls' keys and clicks, and the
// injected key words.
#include "present/drawn_dialog.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t OK = 1, CANCEL = 2, LIST = 3, FIELD = 4, CAPTION = 5;

struct DialogTest : ::testing::Test {
    void SetUp() override {
        drawn_dialog_inject_keys("");
        d = drawn_dialog_create("Test", 10, 20, 200, 160);
        ASSERT_NE(d, nullptr);
        drawn_dialog_add_caption(d, CAPTION, {4, 4, 190, 16}, "Name");
        drawn_dialog_add_field(d, FIELD, {4, 24, 190, 20}, "ab", 5, false);
        drawn_dialog_add_list(d, LIST, {4, 48, 190, 60});
        drawn_dialog_add_button(d, OK, {4, 120, 80, 24}, "OK", true);
        drawn_dialog_add_button(d, CANCEL, {100, 120, 80, 24}, "Cancel", false);
        drawn_dialog_show(d);
    }
    void TearDown() override { drawn_dialog_destroy(d); }
    uint32_t pixel(int32_t x, int32_t y) { return plat::window_client_pixel(drawn_dialog_window(d), x, y); }
    void key(int32_t vk, int32_t flags = 0) { plat::window_inject_key(drawn_dialog_window(d), 0x100, vk, flags); }
    void chr(int32_t c) { plat::window_inject_key(drawn_dialog_window(d), 0x102, c, 0); }
    // The next event for the owner, or none.
    dialog_event next() {
        dialog_event e{};
        drawn_dialog_poll(d, &e);
        return e;
    }
    drawn_dialog* d = nullptr;
};

TEST_F(DialogTest, PictureShowsControls) {
    plat::DisplayWindow* w = drawn_dialog_window(d);
    EXPECT_TRUE(plat::window_visible(w));
    plat::WindowPlacement p = plat::window_placement(w);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(pixel(199, 159), DIALOG_FACE);
    // The default button's dark frame, the other's light top-left edge.
    EXPECT_EQ(pixel(4, 120), DIALOG_TEXT);
    EXPECT_EQ(pixel(101, 121), DIALOG_FACE);
    EXPECT_EQ(pixel(100, 120), DIALOG_FIELD);
    // The caption's text puts ink somewhere in its box.
    bool ink = false;
    for (int32_t y = 4; y < 20 && !ink; y++)
        for (int32_t x = 4; x < 60 && !ink; x++) ink = pixel(x, y) != DIALOG_FACE;
    EXPECT_TRUE(ink);
    EXPECT_GT(drawn_dialog_text_width("Name"), drawn_dialog_text_width("N"));
}

TEST_F(DialogTest, ListSelectionIsDrawnAndMovedByKeys) {
    drawn_dialog_set_lines(d, LIST, {"one", "two", "three", "four", "five", "six", "seven"});
    drawn_dialog_focus(d, LIST);
    key(0x28);  // down: the first row
    key(0x28);
    EXPECT_EQ(next().kind, dialog_event::none);
    EXPECT_EQ(drawn_dialog_selection(d, LIST), 1);
    int32_t lh = drawn_dialog_line_height();
    // The selected row is filled from the list's left edge.
    EXPECT_EQ(pixel(6, 48 + 2 + lh + 1), DIALOG_SELECTED);
    EXPECT_EQ(pixel(6, 48 + 2 + 1), DIALOG_FIELD);
    key(0x23);  // end: the last row scrolls into view
    next();
    EXPECT_EQ(drawn_dialog_selection(d, LIST), 6);
    EXPECT_GT(drawn_dialog_top_row(d, LIST), 0);
    // A click picks the row under the pointer.
    plat::window_inject_mouse(drawn_dialog_window(d), 2, 20, 48 + 2 + lh / 2);
    next();
    EXPECT_EQ(drawn_dialog_selection(d, LIST), drawn_dialog_top_row(d, LIST));
}

TEST_F(DialogTest, KeysAndClicksReachTheOwner) {
    // The field has the focus first: typing edits it, up to its length.
    for (char c : std::string("cdef")) chr(c);
    key(0x25);  // left
    key(0x08);  // backspace: removes the 'd'
    EXPECT_EQ(next().kind, dialog_event::none);
    EXPECT_EQ(drawn_dialog_text(d, FIELD), "abce");
    key(0x0D);  // Return presses the default button
    dialog_event e = next();
    EXPECT_EQ(e.kind, dialog_event::command);
    EXPECT_EQ(e.id, OK);
    // Tab from the field goes to the list, the OK button, Cancel; Space presses it.
    key(0x09);
    key(0x09);
    key(0x09);
    key(0x20);
    e = next();
    EXPECT_EQ(e.kind, dialog_event::command);
    EXPECT_EQ(e.id, CANCEL);
    // Shift+Tab goes back to OK.
    key(0x09, 4);
    key(0x20);
    EXPECT_EQ(next().id, OK);
    // A click counts only when the button goes up over the button it went down on.
    plat::window_inject_mouse(drawn_dialog_window(d), 2, 110, 130);
    plat::window_inject_mouse(drawn_dialog_window(d), 3, 20, 130);
    EXPECT_EQ(next().kind, dialog_event::none);
    plat::window_inject_mouse(drawn_dialog_window(d), 2, 110, 130);
    plat::window_inject_mouse(drawn_dialog_window(d), 3, 111, 131);
    e = next();
    EXPECT_EQ(e.kind, dialog_event::command);
    EXPECT_EQ(e.id, CANCEL);
    key(0x1B);
    EXPECT_EQ(next().kind, dialog_event::cancel);
    key(0x70);  // F1: not the controls'
    e = next();
    EXPECT_EQ(e.kind, dialog_event::key);
    EXPECT_EQ(e.code, 0x70);
    plat::window_inject_close(drawn_dialog_window(d));
    EXPECT_EQ(next().kind, dialog_event::close);
}

TEST_F(DialogTest, InjectedWordsAreTakenOneAPoll) {
    drawn_dialog_inject_keys("text:xyz click:2  return close");
    EXPECT_EQ(next().kind, dialog_event::none);  // the field takes "xyz" (cut to 5)
    EXPECT_EQ(drawn_dialog_text(d, FIELD), "abxyz");
    EXPECT_EQ(next().id, CANCEL);
    EXPECT_EQ(next().id, OK);
    EXPECT_TRUE(drawn_dialog_keys_pending());
    EXPECT_EQ(next().kind, dialog_event::close);
    EXPECT_FALSE(drawn_dialog_keys_pending());
    EXPECT_EQ(next().kind, dialog_event::none);
}

}  // namespace

namespace {

TEST_F(DialogTest, WaitAnswersWithTheDefaultButtonOnceInputRunsOut) {
    drawn_dialog_inject_keys("tab click:2");
    dialog_event e{};
    ASSERT_TRUE(drawn_dialog_wait(d, nullptr, &e));
    EXPECT_EQ(e.kind, dialog_event::command);
    EXPECT_EQ(e.id, CANCEL);
    ASSERT_TRUE(drawn_dialog_wait(d, nullptr, &e));
    EXPECT_EQ(e.kind, dialog_event::command);
    EXPECT_EQ(e.id, OK);
}

}  // namespace
