#include "platform/message_box.h"

#include <cstdio>
#include <string>

#include "platform/text_codepage.h"

namespace plat {

int message_box(std::string_view caption, std::string_view text, int buttons, intptr_t owner) {
    (void)owner;
    std::string line = cp1252_to_utf8(caption);
    line += ": ";
    line += cp1252_to_utf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return buttons == MB_BUTTONS_YESNO ? ANSWER_YES : ANSWER_OK;
}

intptr_t window_find_by_class(std::string_view class_name) {
    (void)class_name;
    return 0;
}

void window_send_copydata(intptr_t target, intptr_t from, uint32_t data, const void* bytes, uint32_t length) {
    (void)target;
    (void)from;
    (void)data;
    (void)bytes;
    (void)length;
}

}  // namespace plat
