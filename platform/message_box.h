// Message boxes and finding other windows by class.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat {

// The style's button sets (its low four bits), icons and default-button bits.
enum MessageBoxButtons {
    MB_BUTTONS_OK = 0,
    MB_BUTTONS_OKCANCEL = 1,
    MB_BUTTONS_ABORTRETRYIGNORE = 2,
    MB_BUTTONS_YESNOCANCEL = 3,
    MB_BUTTONS_YESNO = 4,
    MB_BUTTONS_RETRYCANCEL = 5,
};
enum MessageBoxAnswer {
    ANSWER_OK = 1, ANSWER_CANCEL = 2, ANSWER_ABORT = 3, ANSWER_RETRY = 4, ANSWER_IGNORE = 5,
    ANSWER_YES = 6, ANSWER_NO = 7,
};

// Stands in for MessageBoxA: `style` holds the button set, the icon (0x10 stop,
// 0x20 question, 0x30 warning, 0x40 information) and the default button (bits 8-9).
// Texts are Windows-1252. The box is SDL's; without a display the caption, a colon,
// a blank and the text go to standard error as one line, and the default button is
// the answer (or the one a test injected). 0 when no box could be shown.
int message_box(std::string_view caption, std::string_view text, int style, intptr_t owner);

// Makes the next message box, headless, answer with `answer` instead of its
// default button (for tests).
void message_box_inject(int answer);

// Stands in for FindWindowA by class: finds windows of this program only, so a
// class this program does not register is never found (0).
intptr_t window_find_by_class(std::string_view class_name);

// Stands in for SendMessage(WM_COPYDATA): hands a block to another window.
void window_send_copydata(intptr_t target, intptr_t from, uint32_t data, const void* bytes, uint32_t length);

}  // namespace plat
