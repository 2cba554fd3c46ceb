/*
 * Turns a Windows style word into a button set, a default button and an icon, and shows them
 * through an SDL function looked up at run time. When there is no display or that function can't
 * be had, the text goes to standard error and the answer comes from the injected value or the
 * default button. Both paths return the same answer codes. The window lookup and message calls at
 * the end do nothing.
 */
#include "platform/message_box.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/library_symbols.h"
#include "platform/text_codepage.h"

namespace plat {

namespace {

// -1 means nothing is injected, so only values from 0 up can replace the default button.
std::atomic<int> g_injected{-1};

struct ButtonSet {
    std::vector<int> answers;
    int escape;  // the answer Escape gives
};

ButtonSet buttons_of(int style) {
    switch (style & 0xF) {
        case MB_BUTTONS_OKCANCEL: return {{ANSWER_OK, ANSWER_CANCEL}, ANSWER_CANCEL};
        case MB_BUTTONS_ABORTRETRYIGNORE: return {{ANSWER_ABORT, ANSWER_RETRY, ANSWER_IGNORE}, ANSWER_ABORT};
        case MB_BUTTONS_YESNOCANCEL: return {{ANSWER_YES, ANSWER_NO, ANSWER_CANCEL}, ANSWER_CANCEL};
        case MB_BUTTONS_YESNO: return {{ANSWER_YES, ANSWER_NO}, ANSWER_NO};
        case MB_BUTTONS_RETRYCANCEL: return {{ANSWER_RETRY, ANSWER_CANCEL}, ANSWER_CANCEL};
        default: return {{ANSWER_OK}, ANSWER_OK};
    }
}

// The table is indexed by answer code, so its order must follow MessageBoxAnswer; slot 0 only
// fills the gap, as codes start at 1.
const char* label_of(int answer) {
    static const char* const labels[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    return answer >= 1 && answer <= 7 ? labels[answer] : "";
}

using ShowFn = int (*)(const SDL_MessageBoxData*, int*);

// The static initialiser runs once, so a failed lookup is remembered too and later boxes take the
// standard error path without trying again.
ShowFn sdl_show() {
    static ShowFn fn = [] {
        ShowFn f = nullptr;
        if (void* lib = library_open("libSDL2-2.0.so.0")) library_take(lib, "SDL_ShowMessageBox", &f);
        return f;
    }();
    return fn;
}

}  // namespace

void message_box_inject(int answer) { g_injected.store(answer); }

int message_box(std::string_view caption, std::string_view text, int style, intptr_t owner) {
    (void)owner;
    ButtonSet set = buttons_of(style);
    // Style 0x104 gives button set 4 (Yes, No) and default index 1, which is No. Index 2 with that
    // set is past the end and falls back to the first button.
    size_t def = static_cast<size_t>((style >> 8) & 3);
    if (def >= set.answers.size()) def = 0;
    std::string caption8 = cp1252_to_utf8(caption);
    std::string text8 = cp1252_to_utf8(text);
    ShowFn show = display_headless() ? nullptr : sdl_show();
    if (!show) {
        std::string line = caption8 + ": " + text8 + '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        // The exchange puts -1 back, so one injected answer serves one box.
        int injected = g_injected.exchange(-1);
        return injected >= 0 ? injected : set.answers[def];
    }
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (size_t i = 0; i < set.answers.size(); i++) {
        Uint32 flags = 0;
        if (i == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (set.answers[i] == set.escape) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        // The answer code doubles as SDL's button id, so the id SDL reports needs no translation.
        buttons.push_back({flags, set.answers[i], label_of(set.answers[i])});
    }
    // SDL has no question icon, so 0x20 shows as information, like 0x40 and no icon at all.
    int icon = style & 0xF0;
    Uint32 flags = icon == 0x10 ? SDL_MESSAGEBOX_ERROR : icon == 0x30 ? SDL_MESSAGEBOX_WARNING
                                                                       : SDL_MESSAGEBOX_INFORMATION;
    // Holds bare pointers into caption8, text8 and buttons, which must stay alive and unchanged
    // until show returns.
    SDL_MessageBoxData data{flags, nullptr, caption8.c_str(), text8.c_str(), static_cast<int>(buttons.size()),
                            buttons.data(), nullptr};
    int answer = 0;
    if (show(&data, &answer) != 0) return 0;
    // Closing the box gives -1: Escape's answer, as the box's close button does.
    return answer < 0 ? set.escape : answer;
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
