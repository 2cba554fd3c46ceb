#include "platform/clipboard.h"

#include <mutex>

#include "platform/display.h"
#include "platform/sdl_library.h"
#include "platform/text_codepage.h"
#include "platform/x11_selection.h"

namespace plat {

namespace {

// The clipboard without a display.
struct InProcess {
    std::mutex lock;
    std::string text;  // empty: none
    std::vector<ClipboardForm> picture;
};

InProcess& in_process() {
    static InProcess c;
    return c;
}

// The display thread's own: the window SDL holds the selection with after it put
// text there, which has no picture to give.
unsigned long sdl_text_owner = 0;

// Whether the X selection serves pictures; it is then answered on every turn.
bool selection_ready() {
    if (!x11_selection_ready()) return false;
    display_set_turn_work(x11_selection_serve);
    return true;
}

template <class F>
bool on_display(F&& work) {
    return display_call([](void* user) { (*static_cast<F*>(user))(); }, &work);
}

}  // namespace

void clipboard_clear() {
    if (display_headless()) {
        InProcess& c = in_process();
        std::lock_guard g(c.lock);
        c.text.clear();
        c.picture.clear();
        return;
    }
    on_display([] {
        // Holding the selection with nothing to offer empties it for everyone.
        if (selection_ready()) {
            x11_selection_offer({});
        } else if (const SdlApi* sdl = sdl_api_load()) {
            sdl->SetClipboardText("");
        }
    });
}

void clipboard_put_text(std::string_view text) {
    std::string bytes(text.substr(0, text.find('\0')));
    if (display_headless()) {
        InProcess& c = in_process();
        std::lock_guard g(c.lock);
        c.text = std::move(bytes);
        return;
    }
    std::string utf8 = cp1252_to_utf8(bytes);
    on_display([&utf8] {
        const SdlApi* sdl = sdl_api_load();
        if (!sdl) return;
        sdl->SetClipboardText(utf8.c_str());
        if (selection_ready()) sdl_text_owner = x11_selection_owner();
    });
}

bool clipboard_get_text(std::string* text) {
    if (display_headless()) {
        InProcess& c = in_process();
        std::lock_guard g(c.lock);
        *text = c.text;
        return !text->empty();
    }
    std::string utf8;
    on_display([&utf8] {
        const SdlApi* sdl = sdl_api_load();
        // The program's own picture (or nothing) holds the selection: no text, and
        // SDL is not made to wait for an answer this thread would have to give.
        if (!sdl || (selection_ready() && x11_selection_owned())) return;
        if (char* t = sdl->GetClipboardText()) {
            utf8 = t;
            sdl->Free(t);
        }
    });
    *text = utf8_to_cp1252(utf8);
    return !text->empty();
}

void clipboard_put_picture(std::vector<ClipboardForm> forms) {
    if (display_headless()) {
        InProcess& c = in_process();
        std::lock_guard g(c.lock);
        c.picture = std::move(forms);
        return;
    }
    on_display([&forms] {
        if (!selection_ready()) return;
        x11_selection_offer(std::move(forms));
        sdl_text_owner = 0;
    });
}

bool clipboard_get_picture(const std::vector<std::string>& types, ClipboardForm* out) {
    if (display_headless()) {
        InProcess& c = in_process();
        std::lock_guard g(c.lock);
        for (const std::string& t : types)
            for (const ClipboardForm& f : c.picture)
                if (f.type == t) {
                    *out = f;
                    return true;
                }
        return false;
    }
    bool got = false;
    on_display([&] {
        if (!selection_ready()) return;
        got = x11_selection_fetch(types, sdl_text_owner, out);
    });
    return got;
}

}  // namespace plat
