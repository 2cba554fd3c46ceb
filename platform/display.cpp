#include "platform/display.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/cursors.h"
#include "platform/memory.h"
#include "platform/raster/blit.h"
#include "platform/raster/surface.h"
#include "platform/sdl_library.h"
#include "platform/text_codepage.h"

namespace plat {

// The front buffer's memory, taken as large pictures take theirs (on huge pages when
// large): a pass that writes a whole frame into it meets few page-table misses.
template <class T>
struct FrontAllocator {
    using value_type = T;
    FrontAllocator() = default;
    template <class U>
    FrontAllocator(const FrontAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (uint8_t* p = pixels_alloc(n * sizeof(T))) return reinterpret_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) noexcept { pixels_free(reinterpret_cast<uint8_t*>(p), n * sizeof(T)); }
    friend bool operator==(const FrontAllocator&, const FrontAllocator&) { return true; }
};

struct DisplayWindow {
    std::atomic<uint8_t> requests[static_cast<int>(DisplayRequest::count)]{};
    std::atomic<bool> ready{false}, alive{false}, gone{false};
    std::atomic<uint64_t> presents{0};
    WindowEvents events{};

    // Under the lock: the state the script thread asks for, and the front buffer.
    std::mutex lock;
    WindowPlacement placement{};
    std::string title;  // UTF-8
    uint32_t style = 0;
    int32_t show_command = 0;
    bool visible = false, topmost = false, backdrop = false, cursor_shown = true;
    uint32_t backdrop_rgb = 0;
    int32_t cursor = 0;
    std::shared_ptr<const CursorPicture> cursor_picture;  // what the cursor shows
    int32_t warp_x = 0, warp_y = 0;                       // window coordinates
    std::vector<uint32_t, FrontAllocator<uint32_t>> front;  // B, G, R, X
    int32_t front_w = 0, front_h = 0;
    int64_t front_charged = 0;    // what the front buffer counts against the memory ceiling
    RasterRect damage{0, 0, 0, 0};
    bool repaint = false;

    // The display thread's own.
    bool created = false;
    SDL_Window* sdl = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int32_t texture_w = 0, texture_h = 0;
    SDL_Cursor* sdl_cursor = nullptr;
    unsigned long x11_window = 0;  // the X window under it, when the display is X
    std::atomic<uint32_t> sdl_id{0};  // SDL's number of the window, for posted events

    ~DisplayWindow() { mem_uncharge(front_charged); }
};

namespace {

// The loaded display libraries; set once, before the display thread starts.
const SdlApi* sdl = nullptr;

constexpr uint32_t STYLE_CAPTION = 0x00C00000;
constexpr uint32_t STYLE_POPUP = 0x80000000;

struct Display {
    std::once_flag started;
    bool headless = true;
    std::atomic<bool> ready{false}, quit{false};
    // The X connection is gone: no SDL call is made again.
    std::atomic<bool> lost{false};
    // The display thread stopped for good inside the call that met the loss.
    std::atomic<bool> parked{false};
    // Wakes the display thread before its millisecond is up.
    std::mutex wake_lock;
    std::condition_variable wake_signal;
    bool wake_pending = false;  // under wake_lock
    // With an X connection the thread waits in poll() on the connection and on an
    // eventfd that wake-ups write, so that input from the desktop is taken at once.
    int wake_fd = -1;
    std::atomic<int> x_fd{-1};
    // Whether the desktop's screen saver may start, as asked and as applied.
    std::atomic<bool> saver_allowed{true};
    bool saver_applied = true;
    int32_t desktop_w = 1024, desktop_h = 768;
    std::mutex lock;  // the window list
    std::vector<std::unique_ptr<DisplayWindow>> windows;
    std::thread thread;
    // Work other units hand to the display thread (display_call), under task_lock.
    struct Task {
        void (*work)(void*);
        void* user;
        std::atomic<bool> done{false};
    };
    std::mutex task_lock;
    std::vector<Task*> tasks;
    // Work done on every turn of the loop (display_set_turn_work).
    std::atomic<void (*)()> turn_work{nullptr};

    ~Display() {
        // An exit from the display thread itself (a library's fatal error) cannot wait
        // for it, nor can one while it stays stopped after losing the display.
        if (thread.joinable() && (thread.get_id() == std::this_thread::get_id() || parked.load())) {
            thread.detach();
        } else if (thread.joinable()) {
            quit.store(true);
            thread.join();
        }
    }
};

Display& display() {
    static Display d;
    return d;
}

void display_thread_main(Display* d);

// The X window a request failed on because it is gone (destroyed by another client),
// so that the window is given up instead of the process ending.
std::atomic<unsigned long> lost_x11_window{0};
int x11_error(::Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) lost_x11_window.store(e->resourceid);
    return 0;
}

// The connection whose loss Xlib lets the program survive (its exit handler is ours).
std::atomic<::Display*> guarded_connection{nullptr};

// Every window is lost at once: each reports that it went by itself, so that the
// script ends quietly, and SDL is not called again.
void connection_lost(Display& d) {
    if (d.lost.exchange(true)) return;
    std::lock_guard g(d.lock);
    for (auto& w : d.windows) {
        w->ready.store(true);
        if (w->alive.exchange(false) && w->events.destroyed) w->events.destroyed(w->events.user);
    }
}

// Called instead of ending the process once Xlib has marked the connection dead;
// every later call on it then does nothing. Xlib took the connection's user lock for
// an exit that does not come: it is given back, or the libraries' own teardown at
// exit would wait for it for ever.
void x11_io_exit(::Display* connection, void*) {
    if (sdl->XUnlockDisplay) sdl->XUnlockDisplay(connection);
}

// The X connection broke (the server ended, or another client killed this one), met
// by a call on the display thread, the only thread that makes X calls. When Xlib
// lets the call return, it does; otherwise the display thread stays here for the
// rest of the process and the windows are given up now.
int x11_io_error(::Display* connection) {
    Display& d = display();
    connection_lost(d);
    if (connection == guarded_connection.load()) return 0;
    {
        std::lock_guard g(d.lock);
        for (auto& w : d.windows) w->gone.store(true);
        d.parked.store(true);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void ensure_started() {
    Display& d = display();
    std::call_once(d.started, [&d] {
        const char* video = std::getenv("LUMORA_VIDEO");
        bool want_headless = video && std::strcmp(video, "headless") == 0;
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        if (want_headless || ((!x || !*x) && (!wl || !*wl))) {
            d.headless = true;
            return;
        }
        sdl = sdl_api_load();
        if (!sdl) {
            std::fprintf(stderr, "lumora: cannot load SDL2; windows stay in memory\n");
            d.headless = true;
            return;
        }
        d.headless = false;
        d.thread = std::thread(display_thread_main, &d);
        while (!d.ready.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (d.headless) {
            d.thread.join();
            d.thread = std::thread();
        }
    });
}

// Wakes the display thread. The loop turns every millisecond in any case; the
// wake-up goes through no X call, so that only the display thread ever meets a
// broken connection.
void wake_thread(Display& d) {
    {
        std::lock_guard g(d.wake_lock);
        d.wake_pending = true;
    }
    d.wake_signal.notify_one();
    if (d.wake_fd >= 0) {
        uint64_t one = 1;
        (void)!::write(d.wake_fd, &one, sizeof one);
    }
}

// Wakes the display thread for a live window.
void wake(const DisplayWindow* w) {
    Display& d = display();
    if (d.headless || !w || !w->alive.load()) return;
    wake_thread(d);
}

// Runs the work handed over since the last turn.
void run_tasks(Display* d) {
    std::vector<Display::Task*> due;
    {
        std::lock_guard g(d->task_lock);
        due.swap(d->tasks);
    }
    for (Display::Task* t : due) {
        if (!d->lost.load()) t->work(t->user);
        t->done.store(true);
    }
}

// Waits up to a millisecond for a wake-up or, with an X connection, for its next event.
void wait_for_work(Display* d) {
    int xfd = d->x_fd.load();
    if (d->wake_fd < 0 || xfd < 0) {
        std::unique_lock g(d->wake_lock);
        d->wake_signal.wait_for(g, std::chrono::milliseconds(1), [d] { return d->wake_pending; });
        d->wake_pending = false;
        return;
    }
    bool pending;
    {
        std::lock_guard g(d->wake_lock);
        pending = d->wake_pending;
        d->wake_pending = false;
    }
    if (pending) return;
    // Events Xlib has read already (while serving the windows) are not on the socket.
    ::Display* connection = guarded_connection.load();
    if (connection && sdl->XEventsQueued && sdl->XEventsQueued(connection, QueuedAlready) > 0) return;
    pollfd fds[2] = {{d->wake_fd, POLLIN, 0}, {xfd, POLLIN, 0}};
    if (::poll(fds, 2, 1) > 0) {
        uint64_t count;
        if (fds[0].revents & POLLIN) (void)!::read(d->wake_fd, &count, sizeof count);
        // A connection that hung up is left to SDL to find; the thread waits as without one.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) d->x_fd.store(-1);
    }
    std::lock_guard g(d->wake_lock);
    d->wake_pending = false;
}

bool has_frame(uint32_t style) { return (style & STYLE_POPUP) == 0 && (style & STYLE_CAPTION) == STYLE_CAPTION; }

int32_t clamp_size(int32_t v) { return std::clamp(v, 1, 32767); }

// A window's client size on the display: never past the desktop, whatever it was
// asked for (a larger picture shows its top-left part).
int32_t shown_width(const Display& d, int32_t v) { return std::clamp(v, 1, std::max(d.desktop_w, 1)); }
int32_t shown_height(const Display& d, int32_t v) { return std::clamp(v, 1, std::max(d.desktop_h, 1)); }

// Resizes the front buffer to the picture size, keeping nothing (a new picture
// follows); false, the buffer unchanged, when the memory ceiling or the system
// refuses the new one.
bool front_resize(DisplayWindow* w, int32_t iw, int32_t ih) {
    iw = clamp_size(iw);
    ih = clamp_size(ih);
    if (iw == w->front_w && ih == w->front_h) return true;
    size_t count = static_cast<size_t>(iw) * static_cast<size_t>(ih);
    auto bytes = static_cast<int64_t>(count * sizeof(uint32_t));
    if (!mem_charge(bytes)) return false;
    std::vector<uint32_t, FrontAllocator<uint32_t>> made;
    try {
        made.assign(count, 0);
    } catch (const std::bad_alloc&) {
        mem_uncharge(bytes);
        return false;
    }
    w->front.swap(made);
    mem_uncharge(w->front_charged);
    w->front_charged = bytes;
    w->front_w = iw;
    w->front_h = ih;
    w->damage = RasterRect{0, 0, iw, ih};
    return true;
}

void damage_add(DisplayWindow* w, RasterRect r) {
    if (raster_rect_empty(r)) return;
    if (raster_rect_empty(w->damage)) {
        w->damage = r;
        return;
    }
    w->damage.left = std::min(w->damage.left, r.left);
    w->damage.top = std::min(w->damage.top, r.top);
    w->damage.right = std::max(w->damage.right, r.right);
    w->damage.bottom = std::max(w->damage.bottom, r.bottom);
}

// Headless: a request is served where it is made.
void serve_in_memory(DisplayWindow* w, DisplayRequest r) {
    std::lock_guard g(w->lock);
    switch (r) {
    case DisplayRequest::destroy:
        w->alive.store(false);
        w->gone.store(true);
        break;
    case DisplayRequest::show:
        w->visible = w->show_command != 0;
        break;
    default:
        break;
    }
    w->requests[static_cast<int>(r)].store(0);
}

void post(DisplayWindow* w, DisplayRequest r) {
    if (!w) return;
    if (display().headless) return serve_in_memory(w, r);
    w->requests[static_cast<int>(r)].store(1);
    wake(w);
}

// The mouse buttons and modifier keys as last seen (GetAsyncKeyState, GetKeyState).
std::atomic<uint32_t> buttons_down{0}, modifiers_down{0};

uint32_t modifiers_of(uint32_t sdl_mod) {
    return ((sdl_mod & KMOD_SHIFT) ? KEYMOD_SHIFT : 0) | ((sdl_mod & KMOD_CTRL) ? KEYMOD_CTRL : 0) |
           ((sdl_mod & KMOD_ALT) ? KEYMOD_ALT : 0);
}

uint16_t sdl_modifiers(uint32_t m) {
    return static_cast<uint16_t>(((m & KEYMOD_SHIFT) ? KMOD_LSHIFT : 0) | ((m & KEYMOD_CTRL) ? KMOD_LCTRL : 0) |
                                 ((m & KEYMOD_ALT) ? KMOD_LALT : 0));
}

// SDL key codes to the virtual-key numbering scripts use.
int32_t virtual_key(const SDL_Keysym& k) {
    SDL_Keycode c = k.sym;
    if (c >= SDLK_a && c <= SDLK_z) return 'A' + (c - SDLK_a);
    if (c >= SDLK_0 && c <= SDLK_9) return '0' + (c - SDLK_0);
    if (c >= SDLK_F1 && c <= SDLK_F12) return 0x70 + (c - SDLK_F1);
    if (c >= SDLK_KP_1 && c <= SDLK_KP_9) return 0x61 + (c - SDLK_KP_1);
    switch (c) {
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_RETURN: case SDLK_KP_ENTER: return 0x0D;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
    case SDLK_LALT: case SDLK_RALT: return 0x12;
    case SDLK_PAUSE: return 0x13;
    case SDLK_CAPSLOCK: return 0x14;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_END: return 0x23;
    case SDLK_HOME: return 0x24;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_INSERT: return 0x2D;
    case SDLK_DELETE: return 0x2E;
    case SDLK_KP_0: return 0x60;
    case SDLK_KP_MULTIPLY: return 0x6A;
    case SDLK_KP_PLUS: return 0x6B;
    case SDLK_KP_MINUS: return 0x6D;
    case SDLK_KP_PERIOD: return 0x6E;
    case SDLK_KP_DIVIDE: return 0x6F;
    case SDLK_SEMICOLON: return 0xBA;
    case SDLK_EQUALS: return 0xBB;
    case SDLK_COMMA: return 0xBC;
    case SDLK_MINUS: return 0xBD;
    case SDLK_PERIOD: return 0xBE;
    case SDLK_SLASH: return 0xBF;
    case SDLK_BACKQUOTE: return 0xC0;
    case SDLK_LEFTBRACKET: return 0xDB;
    case SDLK_BACKSLASH: return 0xDC;
    case SDLK_RIGHTBRACKET: return 0xDD;
    case SDLK_QUOTE: return 0xDE;
    default: return 0;
    }
}

DisplayWindow* window_of_id(uint32_t id) {
    SDL_Window* s = sdl->GetWindowFromID(id);
    return s ? static_cast<DisplayWindow*>(sdl->GetWindowData(s, "lumora")) : nullptr;
}

// Client coordinates of the main picture: over a backdrop, relative to the picture,
// and -1, -1 outside it.
bool picture_point(DisplayWindow* w, int32_t& x, int32_t& y) {
    std::lock_guard g(w->lock);
    if (!w->backdrop) return true;
    const WindowPlacement& p = w->placement;
    x -= p.x;
    y -= p.y;
    if (x >= 0 && y >= 0 && x < p.width && y < p.height) return true;
    x = y = -1;
    return false;
}

// The character a key gives with Ctrl held (Ctrl+A is 1), which no text event carries.
int32_t control_character(SDL_Keycode c) {
    if (c >= SDLK_a && c <= SDLK_z) return 1 + (c - SDLK_a);
    if (c == SDLK_LEFTBRACKET) return 27;
    if (c == SDLK_BACKSLASH) return 28;
    if (c == SDLK_RIGHTBRACKET) return 29;
    return 0;
}

int32_t key_flags(uint32_t mods, bool repeat) {
    return (repeat ? 1 : 0) | ((mods & KEYMOD_ALT) ? 2 : 0) | ((mods & KEYMOD_SHIFT) ? 4 : 0) |
           ((mods & KEYMOD_CTRL) ? 8 : 0);
}

// The translation of the backend's events into the window's key and mouse messages,
// shared by the display thread and the posted events of a window without a display.
void translate_key(DisplayWindow* w, bool down, int32_t keycode, uint32_t mods, bool repeat) {
    modifiers_down.store(mods);
    if (!w || !w->events.key) return;
    int32_t flags = key_flags(mods, repeat);
    SDL_Keysym k{};
    k.sym = keycode;
    if (int32_t vk = virtual_key(k)) w->events.key(w->events.user, down ? 0x100 : 0x101, vk, flags);
    if (down && (mods & KEYMOD_CTRL) && !(mods & KEYMOD_ALT)) {
        if (int32_t ch = control_character(keycode)) w->events.key(w->events.user, 0x102, ch, flags);
    }
}

void translate_text(DisplayWindow* w, const char* utf8) {
    if (!w || !w->events.key) return;
    int32_t flags = key_flags(modifiers_down.load(), false);
    for (unsigned char ch : utf8_to_cp1252(utf8)) w->events.key(w->events.user, 0x102, ch, flags);
}

void translate_motion(DisplayWindow* w, int32_t x, int32_t y) {
    if (!w || !w->events.mouse) return;
    picture_point(w, x, y);
    w->events.mouse(w->events.user, 8, x, y);
}

// button: SDL's numbering (1 left, 2 middle, 3 right).
void translate_button(DisplayWindow* w, int32_t button, bool down, int32_t x, int32_t y) {
    uint32_t bit = button == SDL_BUTTON_LEFT ? 1 : button == SDL_BUTTON_RIGHT ? 2 : button == SDL_BUTTON_MIDDLE ? 4 : 0;
    if (!bit) return;
    if (down) {
        buttons_down.fetch_or(bit);
    } else {
        buttons_down.fetch_and(~bit);
    }
    if (!w || !w->events.mouse) return;
    if (!picture_point(w, x, y)) return;
    int32_t base = bit == 1 ? 2 : bit == 2 ? 4 : 6;
    w->events.mouse(w->events.user, base + (down ? 0 : 1), x, y);
}

void handle_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_SYSWMEVENT:
        if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
            e.syswm.msg->msg.x11.event.type == DestroyNotify)
            lost_x11_window.store(e.syswm.msg->msg.x11.event.xdestroywindow.window);
        return;
    case SDL_WINDOWEVENT: {
        DisplayWindow* w = window_of_id(e.window.windowID);
        if (!w) return;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (w->events.close) w->events.close(w->events.user);
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            std::lock_guard g(w->lock);
            w->repaint = true;
        }
        return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translate_key(window_of_id(e.key.windowID), e.type == SDL_KEYDOWN, e.key.keysym.sym,
                      modifiers_of(e.key.keysym.mod), e.key.repeat != 0);
        return;
    case SDL_TEXTINPUT:
        translate_text(window_of_id(e.text.windowID), e.text.text);
        return;
    case SDL_MOUSEMOTION:
        translate_motion(window_of_id(e.motion.windowID), e.motion.x, e.motion.y);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        translate_button(window_of_id(e.button.windowID), e.button.button, e.type == SDL_MOUSEBUTTONDOWN, e.button.x,
                         e.button.y);
        return;
    default:
        return;
    }
}

// Installed again before tearing down: SDL may have put its own back by then.
void guard_x11_errors() {
    const char* driver = sdl->GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    if (sdl->XSetErrorHandler) sdl->XSetErrorHandler(x11_error);
    if (sdl->XSetIOErrorHandler) sdl->XSetIOErrorHandler(x11_io_error);
}

void sdl_release(DisplayWindow* w) {
    guard_x11_errors();
    if (w->texture) sdl->DestroyTexture(w->texture);
    if (w->renderer) sdl->DestroyRenderer(w->renderer);
    if (w->sdl) sdl->DestroyWindow(w->sdl);
    if (w->sdl_cursor) sdl->FreeCursor(w->sdl_cursor);
    w->texture = nullptr;
    w->renderer = nullptr;
    w->sdl = nullptr;
    w->sdl_cursor = nullptr;
}

// The window's outer geometry: its own placement, or the whole desktop under a backdrop.
void apply_geometry(Display& d, DisplayWindow* w) {
    WindowPlacement p;
    bool backdrop, framed;
    {
        std::lock_guard g(w->lock);
        p = w->placement;
        backdrop = w->backdrop;
        framed = has_frame(w->style);
    }
    if (backdrop) {
        sdl->SetWindowBordered(w->sdl, SDL_FALSE);
        sdl->SetWindowSize(w->sdl, d.desktop_w, d.desktop_h);
        sdl->SetWindowPosition(w->sdl, 0, 0);
    } else {
        sdl->SetWindowBordered(w->sdl, framed ? SDL_TRUE : SDL_FALSE);
        sdl->SetWindowSize(w->sdl, shown_width(d, p.width), shown_height(d, p.height));
        sdl->SetWindowPosition(w->sdl, p.x, p.y);
    }
    std::lock_guard g(w->lock);
    w->repaint = true;
}

bool sdl_create(Display& d, DisplayWindow* w) {
    WindowPlacement p;
    std::string title;
    uint32_t style;
    {
        std::lock_guard g(w->lock);
        p = w->placement;
        title = w->title;
        style = w->style;
    }
    uint32_t flags = SDL_WINDOW_HIDDEN | (has_frame(style) ? 0 : SDL_WINDOW_BORDERLESS);
    w->sdl = sdl->CreateWindow(title.c_str(), p.x, p.y, shown_width(d, p.width), shown_height(d, p.height), flags);
    if (!w->sdl) return false;
    sdl->SetWindowData(w->sdl, "lumora", w);
    w->renderer = sdl->CreateRenderer(w->sdl, -1, SDL_RENDERER_ACCELERATED);
    if (!w->renderer) w->renderer = sdl->CreateRenderer(w->sdl, -1, SDL_RENDERER_SOFTWARE);
    if (!w->renderer) return false;
    // Asked only now: making the renderer may have made the X window anew.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdl->GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
        w->x11_window = info.info.x11.window;
        ::Display* connection = info.info.x11.display;
        if (connection && sdl->XSetIOErrorExitHandler && sdl->XUnlockDisplay &&
            guarded_connection.exchange(connection) != connection)
            sdl->XSetIOErrorExitHandler(connection, x11_io_exit, nullptr);
        if (connection) d.x_fd.store(ConnectionNumber(connection));
    }
    w->sdl_id.store(sdl->GetWindowID(w->sdl));
    lost_x11_window.store(0);
    return true;
}

// Uploads the damaged part of the front buffer and presents when anything changed.
void sdl_present(DisplayWindow* w) {
    WindowPlacement p;
    bool backdrop;
    uint32_t rgb;
    {
        std::lock_guard g(w->lock);
        bool resized = w->texture_w != w->front_w || w->texture_h != w->front_h;
        if (!resized && raster_rect_empty(w->damage) && !w->repaint) return;
        if (resized || !w->texture) {
            if (w->texture) sdl->DestroyTexture(w->texture);
            w->texture = sdl->CreateTexture(w->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                           w->front_w, w->front_h);
            w->texture_w = w->front_w;
            w->texture_h = w->front_h;
            w->damage = RasterRect{0, 0, w->front_w, w->front_h};
        }
        if (w->texture && !raster_rect_empty(w->damage)) {
            SDL_Rect r{w->damage.left, w->damage.top, w->damage.right - w->damage.left,
                       w->damage.bottom - w->damage.top};
            const uint32_t* first = w->front.data() + static_cast<size_t>(r.y) * w->front_w + r.x;
            sdl->UpdateTexture(w->texture, &r, first, w->front_w * 4);
        }
        w->damage = RasterRect{0, 0, 0, 0};
        w->repaint = false;
        p = w->placement;
        backdrop = w->backdrop;
        rgb = w->backdrop_rgb;
    }
    if (!w->texture) return;
    SDL_Rect dst{0, 0, clamp_size(p.width), clamp_size(p.height)};
    if (backdrop) {
        sdl->SetRenderDrawColor(w->renderer, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, 255);
        dst.x = p.x;
        dst.y = p.y;
    } else {
        sdl->SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    }
    sdl->RenderClear(w->renderer);
    sdl->RenderCopy(w->renderer, w->texture, nullptr, &dst);
    sdl->RenderPresent(w->renderer);
    w->presents.fetch_add(1);
}

SDL_SystemCursor stock_cursor(int32_t c);

// A cursor of SDL's for a picture: a stock shape, or a colour cursor of the picture.
SDL_Cursor* make_cursor(const CursorPicture* p) {
    if (!p || p->stock != 0) return sdl->CreateSystemCursor(stock_cursor(p ? p->stock : 2));
    SDL_Surface* surface = sdl->CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(p->argb.data()), p->width,
                                                               p->height, 32, p->width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    SDL_Cursor* c = sdl->CreateColorCursor(surface, p->hot_x, p->hot_y);
    sdl->FreeSurface(surface);
    return c;
}

SDL_SystemCursor stock_cursor(int32_t c) {
    switch (c) {
    case 1: return SDL_SYSTEM_CURSOR_WAITARROW;
    case 3: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 4: return SDL_SYSTEM_CURSOR_HAND;
    case 6: return SDL_SYSTEM_CURSOR_IBEAM;
    case 8: return SDL_SYSTEM_CURSOR_NO;
    case 9: case 10: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 11: return SDL_SYSTEM_CURSOR_SIZENESW;
    case 12: return SDL_SYSTEM_CURSOR_SIZENS;
    case 13: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 14: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 16: return SDL_SYSTEM_CURSOR_WAIT;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

bool take(DisplayWindow* w, DisplayRequest r) { return w->requests[static_cast<int>(r)].load() != 0; }
void done(DisplayWindow* w, DisplayRequest r) { w->requests[static_cast<int>(r)].store(0); }

// One turn for one window; false once it is gone.
bool serve_window(Display& d, DisplayWindow* w) {
    if (!w->created) {
        w->created = true;
        if (sdl_create(d, w)) {
            w->alive.store(true);
        } else {
            std::fprintf(stderr, "lumora: cannot create a window: %s\n", sdl->GetError());
            sdl_release(w);
        }
        w->ready.store(true);
    }
    if (take(w, DisplayRequest::destroy)) {
        sdl_release(w);
        w->alive.store(false);
        done(w, DisplayRequest::destroy);
        w->gone.store(true);
        return false;
    }
    unsigned long lost = lost_x11_window.load();
    if (w->sdl && lost != 0 && lost == w->x11_window) {
        // Destroyed from outside: given up as if it had gone by itself.
        lost_x11_window.store(0);
        sdl_release(w);
        w->alive.store(false);
        if (w->events.destroyed) w->events.destroyed(w->events.user);
    }
    if (!w->sdl) {
        // A window that could not be made serves every request by ignoring it.
        for (auto& r : w->requests) r.store(0);
        return true;
    }
    if (take(w, DisplayRequest::title)) {
        std::string t;
        {
            std::lock_guard g(w->lock);
            t = w->title;
        }
        sdl->SetWindowTitle(w->sdl, t.c_str());
        done(w, DisplayRequest::title);
    }
    if (take(w, DisplayRequest::style) || take(w, DisplayRequest::place) || take(w, DisplayRequest::backdrop)) {
        apply_geometry(d, w);
        done(w, DisplayRequest::style);
        done(w, DisplayRequest::place);
        done(w, DisplayRequest::backdrop);
    }
    if (take(w, DisplayRequest::show)) {
        int32_t cmd;
        {
            std::lock_guard g(w->lock);
            cmd = w->show_command;
        }
        switch (cmd) {
        case 0: sdl->HideWindow(w->sdl); break;
        case 2: case 6: case 7: sdl->MinimizeWindow(w->sdl); break;
        case 3: sdl->ShowWindow(w->sdl); sdl->MaximizeWindow(w->sdl); break;
        case 9: sdl->ShowWindow(w->sdl); sdl->RestoreWindow(w->sdl); break;
        default: sdl->ShowWindow(w->sdl); break;
        }
        {
            std::lock_guard g(w->lock);
            w->visible = cmd != 0;
            w->repaint = true;
        }
        done(w, DisplayRequest::show);
    }
    if (take(w, DisplayRequest::topmost)) {
        bool top;
        {
            std::lock_guard g(w->lock);
            top = w->topmost;
        }
        sdl->SetWindowAlwaysOnTop(w->sdl, top ? SDL_TRUE : SDL_FALSE);
        done(w, DisplayRequest::topmost);
    }
    if (take(w, DisplayRequest::raise)) {
        sdl->RaiseWindow(w->sdl);
        done(w, DisplayRequest::raise);
    }
    if (take(w, DisplayRequest::cursor)) {
        std::shared_ptr<const CursorPicture> picture;
        {
            std::lock_guard g(w->lock);
            picture = w->cursor_picture;
        }
        SDL_Cursor* made = make_cursor(picture.get());
        if (made) {
            sdl->SetCursor(made);
            if (w->sdl_cursor) sdl->FreeCursor(w->sdl_cursor);
            w->sdl_cursor = made;
        }
        done(w, DisplayRequest::cursor);
    }
    if (take(w, DisplayRequest::hide_cursor)) {
        sdl->ShowCursor(SDL_DISABLE);
        done(w, DisplayRequest::hide_cursor);
    }
    if (take(w, DisplayRequest::show_cursor)) {
        sdl->ShowCursor(SDL_ENABLE);
        done(w, DisplayRequest::show_cursor);
    }
    if (take(w, DisplayRequest::warp)) {
        int32_t x, y;
        {
            std::lock_guard g(w->lock);
            x = w->warp_x;
            y = w->warp_y;
        }
        sdl->WarpMouseInWindow(w->sdl, x, y);
        done(w, DisplayRequest::warp);
    }
    sdl_present(w);
    return true;
}

void display_thread_main(Display* d) {
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl->SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The desktop's screen saver stays allowed unless the script switches it off.
    sdl->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (sdl->Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "lumora: cannot open the display (%s); windows stay in memory\n", sdl->GetError());
        d->headless = true;
        d->ready.store(true);
        return;
    }
    guard_x11_errors();
    SDL_DisplayMode mode;
    if (sdl->GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        d->desktop_w = mode.w;
        d->desktop_h = mode.h;
    }
    sdl->EventState(SDL_TEXTINPUT, SDL_ENABLE);
    sdl->EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    d->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->ready.store(true);
    std::vector<DisplayWindow*> list;
    while (!d->quit.load() && !d->lost.load()) {
        SDL_Event e;
        while (!d->lost.load() && sdl->PollEvent(&e)) handle_event(e);
        guard_x11_errors();
        if (bool allow = d->saver_allowed.load(); allow != d->saver_applied) {
            d->saver_applied = allow;
            if (allow) {
                sdl->EnableSaver();
            } else {
                sdl->DisableSaver();
            }
        }
        {
            std::lock_guard g(d->lock);
            list.clear();
            for (auto& w : d->windows)
                if (!w->gone.load()) list.push_back(w.get());
        }
        for (DisplayWindow* w : list)
            if (!d->lost.load()) serve_window(*d, w);
        if (auto work = d->turn_work.load(); work && !d->lost.load()) work();
        run_tasks(d);
        wait_for_work(d);
    }
    run_tasks(d);  // work handed over at the end is let go unrun
    if (d->lost.load()) {
        // Nothing of SDL's is released on a dead connection; the windows are let go.
        std::lock_guard g(d->lock);
        for (auto& w : d->windows) w->gone.store(true);
        return;
    }
    {
        std::lock_guard g(d->lock);
        for (auto& w : d->windows) sdl_release(w.get());
    }
    // SDL's video is not shut down: the process is ending, and the X connection goes
    // with it. Closing it would unload the GL driver, whose leftovers a leak check
    // could then no longer tell from the program's.
}

}  // namespace

bool display_headless() {
    ensure_started();
    return display().headless;
}

bool display_call(void (*work)(void* user), void* user) {
    ensure_started();
    Display& d = display();
    if (d.headless || d.lost.load() || d.quit.load()) return false;
    if (d.thread.get_id() == std::this_thread::get_id()) {
        work(user);
        return true;
    }
    Display::Task task{work, user};
    {
        std::lock_guard g(d.task_lock);
        d.tasks.push_back(&task);
    }
    wake_thread(d);
    // The loop runs or lets go of every task it takes; once it has ended, or stays
    // stopped after losing the display, it takes no more.
    while (!task.done.load()) {
        if (d.parked.load() || d.lost.load() || d.quit.load()) {
            std::lock_guard g(d.task_lock);
            auto it = std::find(d.tasks.begin(), d.tasks.end(), &task);
            if (it != d.tasks.end()) {
                d.tasks.erase(it);
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return !d.lost.load();
}

void display_set_turn_work(void (*work)()) { display().turn_work.store(work); }

void display_desktop_size(int32_t* width, int32_t* height) {
    ensure_started();
    *width = display().desktop_w;
    *height = display().desktop_h;
}

void display_window_limit(int32_t* width, int32_t* height) {
    ensure_started();
    Display& d = display();
    *width = d.headless ? 32767 : std::clamp(d.desktop_w, 1, 32767);
    *height = d.headless ? 32767 : std::clamp(d.desktop_h, 1, 32767);
}

DisplayWindow* window_create(const WindowPlacement& placement, std::string_view title, uint32_t style,
                             const WindowEvents& events) {
    ensure_started();
    Display& d = display();
    auto owned = std::make_unique<DisplayWindow>();
    DisplayWindow* w = owned.get();
    w->events = events;
    w->placement = placement;
    w->title = cp1252_to_utf8(title);
    w->style = style;
    if (!front_resize(w, placement.image_width, placement.image_height)) return nullptr;
    if (d.headless) {
        w->created = true;
        w->alive.store(true);
        w->ready.store(true);
    }
    {
        std::lock_guard g(d.lock);
        if (d.lost.load()) {
            // The display is gone: the window is made and lost at once.
            w->created = true;
            w->ready.store(true);
            w->gone.store(true);
        }
        d.windows.push_back(std::move(owned));
    }
    return w;
}

bool window_ready(const DisplayWindow* w) { return w && w->ready.load(); }
bool window_alive(const DisplayWindow* w) { return w && w->alive.load(); }

void window_destroy(DisplayWindow* w) {
    if (!w) return;
    Display& d = display();
    if (!d.headless) {
        w->requests[static_cast<int>(DisplayRequest::destroy)].store(1);
        while (!w->gone.load() && !d.quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard g(d.lock);
    auto it = std::find_if(d.windows.begin(), d.windows.end(), [w](const auto& p) { return p.get() == w; });
    if (it != d.windows.end()) d.windows.erase(it);
}

bool window_set_placement(DisplayWindow* w, const WindowPlacement& placement) {
    if (!w) return false;
    {
        std::lock_guard g(w->lock);
        if (!front_resize(w, placement.image_width, placement.image_height)) return false;
        w->placement = placement;
        w->repaint = true;
    }
    post(w, DisplayRequest::place);
    return true;
}

void window_set_title(DisplayWindow* w, std::string_view title) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->title = cp1252_to_utf8(title);
    }
    post(w, DisplayRequest::title);
}

void window_set_style(DisplayWindow* w, uint32_t style) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->style = style;
    }
    post(w, DisplayRequest::style);
}

void window_show(DisplayWindow* w, int32_t show_command) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->show_command = show_command;
    }
    post(w, DisplayRequest::show);
}

void window_set_topmost(DisplayWindow* w, bool topmost) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->topmost = topmost;
    }
    post(w, DisplayRequest::topmost);
}

void window_raise(DisplayWindow* w) { post(w, DisplayRequest::raise); }

void window_set_backdrop(DisplayWindow* w, bool on, uint32_t rgb) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->backdrop = on;
        w->backdrop_rgb = rgb & 0xFFFFFF;
        w->repaint = true;
    }
    post(w, DisplayRequest::backdrop);
}

void window_set_cursor(DisplayWindow* w, int32_t cursor) {
    if (!w) return;
    std::shared_ptr<const CursorPicture> picture = cursor_picture(cursor);
    {
        std::lock_guard g(w->lock);
        w->cursor = picture ? cursor : 0;
        w->cursor_picture = std::move(picture);
    }
    post(w, DisplayRequest::cursor);
}

void window_warp_pointer(DisplayWindow* w, int32_t x, int32_t y) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        if (w->backdrop) {
            x += w->placement.x;
            y += w->placement.y;
        }
        w->warp_x = x;
        w->warp_y = y;
    }
    // Without a display the pointer is where it was moved at once.
    if (display().headless) translate_motion(w, x, y);
    post(w, DisplayRequest::warp);
}

void display_allow_screensaver(bool allow) {
    ensure_started();
    display().saver_allowed.store(allow);
}

bool display_screensaver_allowed() { return display().saver_allowed.load(); }

uint32_t input_buttons_down() { return buttons_down.load(std::memory_order_relaxed); }
uint32_t input_modifiers() { return modifiers_down.load(std::memory_order_relaxed); }

void window_show_cursor(DisplayWindow* w, bool show) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->cursor_shown = show;
    }
    post(w, show ? DisplayRequest::show_cursor : DisplayRequest::hide_cursor);
}

bool window_request_pending(const DisplayWindow* w, DisplayRequest r) {
    return w && w->requests[static_cast<int>(r)].load() != 0;
}

void window_present(DisplayWindow* w, const Surface* image, RasterRect r) { window_present_rects(w, image, &r, 1); }

void window_present_rects(DisplayWindow* w, const Surface* image, const RasterRect* rects, int32_t count) {
    if (!w || !image || count <= 0) return;
    {
        std::lock_guard g(w->lock);
        const RasterRect bounds{0, 0, std::min(image->width, w->front_w), std::min(image->height, w->front_h)};
        bool any = false;
        for (int32_t i = 0; i < count; i++) {
            RasterRect r = raster_rect_intersect(rects[i], bounds);
            if (raster_rect_empty(r)) continue;
            int32_t n = r.right - r.left;
            for (int32_t y = r.top; y < r.bottom; y++) {
                uint32_t* dst = w->front.data() + static_cast<size_t>(y) * w->front_w + r.left;
                if (image->bits == 32) {
                    std::memcpy(dst, surface_row(image, y) + static_cast<size_t>(r.left) * 4,
                                static_cast<size_t>(n) * 4);
                } else {
                    for (int32_t x = 0; x < n; x++) dst[x] = surface_get_pixel(image, r.left + x, y);
                }
            }
            damage_add(w, r);
            any = true;
        }
        if (!any) return;
        if (display().headless) {
            w->damage = RasterRect{0, 0, 0, 0};
            w->presents.fetch_add(1);
            return;
        }
    }
    wake(w);
}

void window_present_drawn(DisplayWindow* w, RasterRect r, void (*draw)(void* user, const FrontRows& rows), void* user) {
    if (!w || !draw) return;
    {
        std::lock_guard g(w->lock);
        FrontRows rows{nullptr, w->front_w, raster_rect_intersect(r, RasterRect{0, 0, w->front_w, w->front_h})};
        if (raster_rect_empty(rows.r)) {
            rows.r = RasterRect{0, 0, 0, 0};
            draw(user, rows);
            return;
        }
        rows.first = w->front.data() + static_cast<size_t>(rows.r.top) * w->front_w + rows.r.left;
        draw(user, rows);
        stream_fence();  // rows drawn with streaming stores reach the display thread too
        damage_add(w, rows.r);
        if (display().headless) {
            w->damage = RasterRect{0, 0, 0, 0};
            w->presents.fetch_add(1);
            return;
        }
    }
    wake(w);
}

void window_redraw(DisplayWindow* w) {
    if (!w) return;
    {
        std::lock_guard g(w->lock);
        w->repaint = true;
    }
    wake(w);
}

uint32_t window_client_pixel(DisplayWindow* w, int32_t x, int32_t y) {
    if (!w) return 0xFFFFFFFF;
    std::lock_guard g(w->lock);
    const WindowPlacement& p = w->placement;
    if (x < 0 || y < 0 || x >= p.width || y >= p.height || p.width <= 0 || p.height <= 0) return 0xFFFFFFFF;
    int64_t ix = int64_t{x} * w->front_w / p.width, iy = int64_t{y} * w->front_h / p.height;
    return w->front[static_cast<size_t>(iy) * w->front_w + static_cast<size_t>(ix)] & 0xFFFFFF;
}

WindowPlacement window_placement(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->placement;
}
bool window_visible(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->visible;
}
bool window_topmost(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->topmost;
}
bool window_has_backdrop(DisplayWindow* w, uint32_t* rgb) {
    std::lock_guard g(w->lock);
    if (rgb) *rgb = w->backdrop_rgb;
    return w->backdrop;
}
uint32_t window_style(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->style;
}
int32_t window_show_command(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->show_command;
}
int32_t window_title(DisplayWindow* w, char* buffer, int32_t size) {
    std::lock_guard g(w->lock);
    int32_t n = static_cast<int32_t>(std::min<size_t>(w->title.size(), size > 0 ? size - 1 : 0));
    if (size > 0) {
        std::memcpy(buffer, w->title.data(), static_cast<size_t>(n));
        buffer[n] = 0;
    }
    return static_cast<int32_t>(w->title.size());
}

int32_t window_cursor(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->cursor;
}
bool window_cursor_shown(DisplayWindow* w) {
    std::lock_guard g(w->lock);
    return w->cursor_shown;
}

void window_post_native_key(DisplayWindow* w, bool down, int32_t keycode, uint32_t modifiers, bool repeat) {
    if (!w) return;
    if (display().headless) return translate_key(w, down, keycode, modifiers, repeat);
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = w->sdl_id.load();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = keycode;
    e.key.keysym.mod = sdl_modifiers(modifiers);
    sdl->PushEvent(&e);
    wake(w);
}

void window_post_native_text(DisplayWindow* w, std::string_view utf8) {
    if (!w) return;
    SDL_Event e{};
    size_t n = std::min(utf8.size(), sizeof e.text.text - 1);
    std::memcpy(e.text.text, utf8.data(), n);
    if (display().headless) return translate_text(w, e.text.text);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = w->sdl_id.load();
    sdl->PushEvent(&e);
    wake(w);
}

void window_post_native_button(DisplayWindow* w, int32_t button, bool down, int32_t x, int32_t y) {
    if (!w) return;
    if (display().headless) return translate_button(w, button, down, x, y);
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = w->sdl_id.load();
    e.button.button = static_cast<uint8_t>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    sdl->PushEvent(&e);
    wake(w);
}

void window_post_native_motion(DisplayWindow* w, int32_t x, int32_t y) {
    if (!w) return;
    if (display().headless) return translate_motion(w, x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = w->sdl_id.load();
    e.motion.x = x;
    e.motion.y = y;
    sdl->PushEvent(&e);
    wake(w);
}

void window_inject_close(DisplayWindow* w) {
    if (w && w->events.close) w->events.close(w->events.user);
}
void window_inject_key(DisplayWindow* w, int32_t message, int32_t code, int32_t flags) {
    if (w && w->events.key) w->events.key(w->events.user, message, code, flags);
}
void window_inject_mouse(DisplayWindow* w, int32_t type, int32_t x, int32_t y) {
    if (type == 8) return translate_motion(w, x, y);
    if (type < 2 || type > 7) return;
    static const int32_t buttons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};
    translate_button(w, buttons[(type - 2) / 2], (type & 1) == 0, x, y);
}
uint64_t window_present_count(DisplayWindow* w) { return w ? w->presents.load() : 0; }

}  // namespace plat
