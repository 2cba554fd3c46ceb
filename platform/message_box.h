// Message boxes and finding other windows by class.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat {

enum MessageBoxButtons { MB_BUTTONS_OK = 0, MB_BUTTONS_OKCANCEL = 1, MB_BUTTONS_YESNO = 4 };
enum MessageBoxAnswer { ANSWER_OK = 1, ANSWER_CANCEL = 2, ANSWER_YES = 6, ANSWER_NO = 7 };

// Stands in for MessageBoxA. Texts are Windows-1252. Without a display the caption,
// a colon, a blank and the text go to standard error as one line, and the default
// button is the answer.
int message_box(std::string_view caption, std::string_view text, int buttons, intptr_t owner);

// Stands in for FindWindowA by class: finds windows of this program only, so a
// class this program does not register is never found (0).
intptr_t window_find_by_class(std::string_view class_name);

// Stands in for SendMessage(WM_COPYDATA): hands a block to another window.
void window_send_copydata(intptr_t target, intptr_t from, uint32_t data, const void* bytes, uint32_t length);

}  // namespace plat
