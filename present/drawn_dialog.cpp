/*
 * Draws small dialogs into a picture in memory and turns window input into events for their owner.
 * The window callbacks only append raw events to a locked queue; drawn_dialog_poll takes them off
 * one by one, lets handle update focus, lists and fields, and stops at the first event the owner
 * must see, then repaints if something changed. drawn_dialog_wait repeats that until there is an
 * answer or the script context is stopped. When the display is headless, key words from a
 * process-wide list take the user's place and pass through the same window and queue.
 */
#include "present/drawn_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/context.h"
#include "present/fonts/font_object.h"
#include "platform/clock.h"
#include "platform/event_pump.h"

namespace {

// Virtual keys the controls use.
constexpr int32_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
                  VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E;
constexpr int32_t KEY_DOWN = 0x100, KEY_CHAR = 0x102;
constexpr int32_t MOUSE_LEFT_DOWN = 2, MOUSE_LEFT_UP = 3;
// A captioned window with a close box.
constexpr uint32_t DIALOG_STYLE = 0x00C80000;

// The text of the dialogs: the program's built-in default font, read in place.
struct dialog_font {
    // A copy of the header, while cells points straight into the built-in bytes, so those bytes
    // must stay in place as long as the program draws text.
    font_header head;
    const uint8_t* cells = nullptr;
    // With row_bytes 2 and a cell height of 16, cell_bytes is 32 and the third glyph's cell starts
    // 64 bytes into cells.
    int32_t row_bytes = 0, cell_bytes = 0, units = 1;
    bool usable = false;
};

// Built once, on first use. If a check fails, usable stays false: text then draws nothing and
// measures 0 wide, and the line height falls back to 12.
const dialog_font& font() {
    static const dialog_font f = [] {
        dialog_font r{};
        uint32_t size = 0;
        const uint8_t* bytes = font_builtin_bytes(&size);
        if (!bytes || size < static_cast<uint32_t>(FONT_HEADER_BYTES)) return r;
        std::memcpy(&r.head, bytes, sizeof r.head);
        int64_t row = 0, total = 0;
        const font_header& h = r.head;
        // The character range must stay within the 256 entries that one byte can address.
        // Subtracting the count avoids an overflow in first_char + char_count: 32 with 224
        // characters passes (32 > 32 is false), 32 with 225 fails (32 > 31). The cells must also
        // fit in the bytes after the header, since draw_text reads them without further checks.
        if ((h.bits_per_pixel != 1 && h.bits_per_pixel != 8) || h.first_char < 0 || h.char_count < 0 ||
            h.first_char > 256 - h.char_count ||
            !font_cell_sizes(h.bits_per_pixel, h.cell_width, h.cell_height, h.char_count, &row, &total) ||
            total > int64_t{size} - FONT_HEADER_BYTES)
            return r;
        r.cells = bytes + FONT_HEADER_BYTES;
        r.row_bytes = static_cast<int32_t>(row);
        r.cell_bytes = static_cast<int32_t>(row * h.cell_height);
        // Keeps a zero or negative scale away from the unit conversions.
        r.units = h.units_per_pixel > 0 ? h.units_per_pixel : 1;
        r.usable = true;
        return r;
    }();
    return f;
}

// The glyph table is indexed by the character code itself, while the cells are indexed by the
// code's distance from first_char. A zero advance marks a character as absent.
bool has_code(const dialog_font& f, int32_t c) {
    return f.usable && c >= f.head.first_char && c < f.head.first_char + f.head.char_count &&
           f.head.glyphs[c].advance != 0;
}

// Glyph advance and gap are summed in font units and rounded once for each character. Drawing and
// measuring both use this, so a measured width matches where the pen ends.
int32_t advance_of(const dialog_font& f, int32_t c) {
    if (!has_code(f, c)) return 0;
    return font_units_round(f.head.glyphs[c].advance + f.head.gap_char, f.units);
}

// Mixes the three low bytes separately by a in 0..255; the top byte of the result is 0. Over 200
// on under 0 with a = 128 gives 25600 / 255 = 100. Dividing by 255 rather than shifting makes a =
// 255 return the upper colour exactly.
uint32_t blend(uint32_t under, uint32_t over, int32_t a) {
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        uint32_t u = under >> (8 * k) & 0xFF, o = over >> (8 * k) & 0xFF;
        out |= ((o * static_cast<uint32_t>(a) + u * static_cast<uint32_t>(255 - a)) / 255) << (8 * k);
    }
    return out;
}

// The clip must lie inside the surface, because put tests against the clip alone before it writes.
struct canvas {
    plat::Surface* s;
    plat::RasterRect clip;
};

// Right and bottom are exclusive, here and in the other rectangles of this code.
void put(const canvas& c, int32_t x, int32_t y, uint32_t rgb) {
    if (x < c.clip.left || y < c.clip.top || x >= c.clip.right || y >= c.clip.bottom) return;
    std::memcpy(plat::surface_row(c.s, y) + static_cast<ptrdiff_t>(x) * 4, &rgb, 4);
}
// Has no bounds test: the caller must already know that the pixel is inside the clip, as draw_text
// does.
uint32_t get(const canvas& c, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, plat::surface_row(c.s, y) + static_cast<ptrdiff_t>(x) * 4, 4);
    return v & 0xFFFFFF;
}

void fill(const canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    plat::RasterRect r = plat::raster_rect_intersect(c.clip, {x, y, x + w, y + h});
    for (int32_t yy = r.top; yy < r.bottom; yy++)
        for (int32_t xx = r.left; xx < r.right; xx++) put(c, xx, yy, rgb);
}

// The bottom and right edges are drawn last, so they own the top right and bottom left corner
// pixels. Swapping the two colours turns a raised look into a sunken one.
void frame(const canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t top_left, uint32_t bottom_right) {
    fill(c, x, y, w, 1, top_left);
    fill(c, x, y, 1, h, top_left);
    fill(c, x, y + h - 1, w, 1, bottom_right);
    fill(c, x + w - 1, y, 1, h, bottom_right);
}

// Draws a line of text with its top at y, clipped to the canvas; returns the pen.
int32_t draw_text(const canvas& c, int32_t x, int32_t y, std::string_view text, uint32_t rgb) {
    const dialog_font& f = font();
    if (!f.usable) return x;
    const int32_t h = f.head.cell_height;
    for (unsigned char ch : text) {
        // An absent character leaves the pen where it is, which agrees with its width of 0 in
        // drawn_dialog_text_width.
        if (!has_code(f, ch)) continue;
        const glyph_entry& g = f.head.glyphs[ch];
        const int32_t left = font_units_trunc(g.ink_left, f.units);
        const int32_t w = font_units_ceil(g.ink_right, f.units) - left;
        // The offset places the first ink column, not the cell's left edge, because the loop below
        // starts at column left with i = 0.
        const int32_t gx = x + font_units_round(g.offset, f.units);
        const uint8_t* cell = f.cells + static_cast<ptrdiff_t>(ch - f.head.first_char) * f.cell_bytes;
        for (int32_t row = 0; row < h; row++) {
            int32_t yy = y + row;
            if (yy < c.clip.top || yy >= c.clip.bottom) continue;
            const uint8_t* line = cell + static_cast<ptrdiff_t>(row) * f.row_bytes;
            for (int32_t i = 0; i < w; i++) {
                int32_t col = left + i, xx = gx + i;
                if (col < 0 || col >= f.head.cell_width || xx < c.clip.left || xx >= c.clip.right) continue;
                // One-bit cells keep the leftmost pixel in the highest bit: column 10 is byte 1,
                // bit 7 - 2 = 5. Multiplying by 255 puts both depths on the same 0..255 opacity
                // scale.
                int32_t a = f.head.bits_per_pixel == 1 ? ((line[col >> 3] >> (7 - (col & 7))) & 1) * 255 : line[col];
                if (a == 255) put(c, xx, yy, rgb);
                else if (a > 0) put(c, xx, yy, blend(get(c, xx, yy), rgb, a));
            }
        }
        x += advance_of(f, ch);
    }
    return x;
}

enum class control_kind { caption, button, list, field };

struct control {
    control_kind kind = control_kind::caption;
    int32_t id = 0;
    dialog_rect r{};
    std::string text;
    // Return presses the first button marked so, and drawn_dialog_wait answers with it when a
    // headless run has no input left.
    bool is_default = false;
    // Lists.
    std::vector<std::string> lines;
    // A selection of -1 means no row; top is the first visible row.
    int32_t selection = -1, top = 0;
    // Fields.
    int32_t max_length = 0, cursor = 0, scroll = 0;
    // Changes only the drawing: text holds the typed characters, and drawn_dialog_text returns
    // them as they are.
    bool password = false;
};

struct raw_event {
    enum { key, mouse, close } kind;
    // For a key these are message, code and flags; for the mouse they are type, x and y; for a
    // close they are 0.
    int32_t a, b, c;
};

// Key words injected for dialogs in memory, and whether the environment's were read.
struct injected_keys {
    std::mutex lock;
    std::deque<std::string> words;
    bool env_read = false;
};
// One list serves all dialogs of the process, so words left over by one dialog go to the next one
// that polls.
injected_keys& injected() {
    static injected_keys k;
    return k;
}

// Replaces the contents of out. Blanks always separate words, so "text:a b" becomes the two words
// "text:a" and "b".
void split_words(std::string_view s, std::deque<std::string>* out) {
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') j++;
        if (j > i) out->emplace_back(s.substr(i, j - i));
        i = j;
    }
}

// The environment is read at most once, at the first request, and only if no words were injected
// before.
bool next_injected(std::string* word) {
    injected_keys& k = injected();
    std::lock_guard g(k.lock);
    if (!k.env_read) {
        k.env_read = true;
        if (k.words.empty())
            if (const char* env = std::getenv("LUMORA_DIALOG_KEYS")) split_words(env, &k.words);
    }
    if (k.words.empty()) return false;
    *word = std::move(k.words.front());
    k.words.pop_front();
    return true;
}

}  // namespace

// queue_lock guards only the queue, and the window callbacks touch nothing else. The remaining
// members have no lock, so the calls on one dialog must not run at the same time on different
// threads.
struct drawn_dialog {
    plat::DisplayWindow* window = nullptr;
    int32_t width = 0, height = 0;
    plat::Surface* picture = nullptr;
    std::vector<control> controls;
    int32_t focus = -1;    // index into controls
    // Compared with the control under the pointer on release; -1 when no button is held.
    int32_t pressed = -1;  // the button the left mouse button went down on
    // Starts true so that the first paint draws even a dialog without controls.
    bool dirty = true;
    std::mutex queue_lock;
    std::vector<raw_event> queue;
};

namespace {

// Returns the first control with the id, so a later one with the same id cannot be reached here.
// The pointer goes stale when another control is added, since the vector may move its elements.
control* find(drawn_dialog* d, int32_t id) {
    if (!d) return nullptr;
    for (auto& c : d->controls)
        if (c.id == id) return &c;
    return nullptr;
}

// The user pointer is the dialog itself, handed over in drawn_dialog_create. The callbacks only
// queue; the state changes later, in handle.
void on_close(void* user) {
    auto* d = static_cast<drawn_dialog*>(user);
    std::lock_guard g(d->queue_lock);
    d->queue.push_back({raw_event::close, 0, 0, 0});
}
void on_key(void* user, int32_t message, int32_t code, int32_t flags) {
    auto* d = static_cast<drawn_dialog*>(user);
    std::lock_guard g(d->queue_lock);
    d->queue.push_back({raw_event::key, message, code, flags});
}
void on_mouse(void* user, int32_t type, int32_t x, int32_t y) {
    auto* d = static_cast<drawn_dialog*>(user);
    std::lock_guard g(d->queue_lock);
    d->queue.push_back({raw_event::mouse, type, x, y});
}

bool focusable(const control& c) { return c.kind != control_kind::caption; }

// Two pixels at the top and two at the bottom are border, and only whole lines count: height 100
// with 16-pixel lines gives 96 / 16 = 6. The result is at least 1, so paging always moves.
int32_t list_rows(const control& c) { return std::max(1, (c.r.height - 4) / std::max(1, drawn_dialog_line_height())); }

// Scrolls by the least amount that shows the selection. With 5 rows, top 2 and selection 9, top
// becomes 9 - 5 + 1 = 5. The final clamp keeps the last page full, or top at 0 for a short list.
void list_keep_visible(control& c) {
    int32_t n = static_cast<int32_t>(c.lines.size()), rows = list_rows(c);
    if (c.selection >= 0) {
        if (c.selection < c.top) c.top = c.selection;
        if (c.selection >= c.top + rows) c.top = c.selection - rows + 1;
    }
    c.top = std::clamp(c.top, 0, std::max(0, n - rows));
}

// Steps round the controls, wrapping at both ends, and skips captions. Adding n before the second
// modulo handles negative steps: from 0 going back with n = 4, -1 becomes 3. Without a focus the
// search starts just outside, so forward tries control 0 first and backward the last one.
void move_focus(drawn_dialog* d, int32_t step) {
    int32_t n = static_cast<int32_t>(d->controls.size());
    if (n == 0) return;
    int32_t start = d->focus >= 0 ? d->focus : (step > 0 ? -1 : 0);
    for (int32_t k = 1; k <= n; k++) {
        int32_t i = ((start + step * k) % n + n) % n;
        if (focusable(d->controls[i])) {
            d->focus = i;
            d->dirty = true;
            return;
        }
    }
}

// True means the list used the key, so the owner does not hear of it. With nothing selected, Up
// and Down both pick row 0.
bool list_key(control& c, int32_t vk) {
    int32_t n = static_cast<int32_t>(c.lines.size()), rows = list_rows(c), s = c.selection;
    switch (vk) {
    case VK_UP: s = s < 0 ? 0 : s - 1; break;
    case VK_DOWN: s = s < 0 ? 0 : s + 1; break;
    case VK_PRIOR: s = (s < 0 ? 0 : s) - rows; break;
    case VK_NEXT: s = (s < 0 ? 0 : s) + rows; break;
    case VK_HOME: s = 0; break;
    case VK_END: s = n - 1; break;
    default: return false;
    }
    // An empty list still swallows its keys; leaving here also keeps std::clamp from getting an
    // upper bound of -1.
    if (n == 0) return true;
    c.selection = std::clamp(s, 0, n - 1);
    list_keep_visible(c);
    return true;
}

// The cursor is a byte position between 0 and the text's size. Backspace at the start and Delete
// at the end change nothing but still count as used, so they do not reach the owner.
bool field_key(control& c, int32_t vk) {
    int32_t n = static_cast<int32_t>(c.text.size());
    switch (vk) {
    case VK_LEFT: c.cursor = std::max(0, c.cursor - 1); return true;
    case VK_RIGHT: c.cursor = std::min(n, c.cursor + 1); return true;
    case VK_HOME: c.cursor = 0; return true;
    case VK_END: c.cursor = n; return true;
    case VK_BACK:
        if (c.cursor > 0) c.text.erase(static_cast<size_t>(--c.cursor), 1);
        return true;
    case VK_DELETE:
        if (c.cursor < n) c.text.erase(static_cast<size_t>(c.cursor), 1);
        return true;
    default: return false;
    }
}

// Returns the control's id, not its index; a negative result means there is none, so a default
// button needs an id of 0 or more.
int32_t default_button(const drawn_dialog* d) {
    for (auto& c : d->controls)
        if (c.kind == control_kind::button && c.is_default) return c.id;
    return -1;
}

// Where controls overlap, the one added first gets the click, although the one added last is
// painted on top.
int32_t control_at(const drawn_dialog* d, int32_t x, int32_t y) {
    for (size_t i = 0; i < d->controls.size(); i++) {
        const dialog_rect& r = d->controls[i].r;
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return static_cast<int32_t>(i);
    }
    return -1;
}

// Handles one raw event; true with an event for the owner.
bool handle(drawn_dialog* d, const raw_event& e, dialog_event* out) {
    *out = {dialog_event::none, 0, 0};
    control* focused = d->focus >= 0 ? &d->controls[static_cast<size_t>(d->focus)] : nullptr;
    if (e.kind == raw_event::close) {
        *out = {dialog_event::close, 0, 0};
        return true;
    }
    if (e.kind == raw_event::mouse) {
        int32_t i = control_at(d, e.b, e.c);
        if (e.a == MOUSE_LEFT_DOWN) {
            // A new press forgets any earlier one, so a release can only complete the latest
            // press.
            d->pressed = -1;
            if (i < 0) return false;
            control& c = d->controls[static_cast<size_t>(i)];
            if (focusable(c)) d->focus = i;
            if (c.kind == control_kind::button) d->pressed = i;
            if (c.kind == control_kind::list) {
                // With top 3, the list at y 100, 16-pixel lines and a click at y 140, (140 - 100 -
                // 2) / 16 = 2 gives row 5. A click below the last line leaves the selection alone,
                // and selecting by mouse sends the owner no event.
                int32_t row = c.top + (e.c - c.r.y - 2) / std::max(1, drawn_dialog_line_height());
                if (row >= 0 && row < static_cast<int32_t>(c.lines.size())) c.selection = row;
            }
            // A click puts the cursor at the end of the text, wherever in the field it landed.
            if (c.kind == control_kind::field) c.cursor = static_cast<int32_t>(c.text.size());
            d->dirty = true;
            return false;
        }
        if (e.a == MOUSE_LEFT_UP) {
            int32_t was = d->pressed;
            d->pressed = -1;
            if (was < 0) return false;
            d->dirty = true;
            // A button counts only if the mouse is released over the one it went down on; dragging
            // off it cancels the press.
            if (was != i) return false;
            *out = {dialog_event::command, d->controls[static_cast<size_t>(i)].id, 0};
            return true;
        }
        return false;
    }
    // Keys.
    if (e.a == KEY_DOWN) {
        int32_t vk = e.b;
        bool shift = (e.c & 4) != 0;
        if (vk == VK_TAB) {
            move_focus(d, shift ? -1 : 1);
            return false;
        }
        if (vk == VK_RETURN) {
            // The default button wins even while another button has the focus. Without one, Return
            // reports the focused control, which may be a list or a field; with neither, the key
            // is dropped.
            int32_t id = default_button(d);
            if (id < 0 && focused && focused->kind != control_kind::caption) id = focused->id;
            if (id < 0) return false;
            *out = {dialog_event::command, id, 0};
            return true;
        }
        if (vk == VK_ESCAPE) {
            *out = {dialog_event::cancel, 0, 0};
            return true;
        }
        if (focused && focused->kind == control_kind::button && vk == VK_SPACE) {
            *out = {dialog_event::command, focused->id, 0};
            return true;
        }
        // Lists and fields get the key only after Tab, Return and Escape were dealt with, so they
        // never see those three.
        if (focused && focused->kind == control_kind::list && list_key(*focused, vk)) {
            d->dirty = true;
            return false;
        }
        if (focused && focused->kind == control_kind::field && field_key(*focused, vk)) {
            d->dirty = true;
            return false;
        }
        *out = {dialog_event::key, 0, vk};
        // A key that no control used is passed on with its code for the owner to interpret.
        return true;
    }
    if (e.a == KEY_CHAR) {
        int32_t ch = e.b & 0xFF;
        if (focused && focused->kind == control_kind::field && ch >= 0x20 && ch != 0x7F) {
            // Once the field is full the character is dropped, but it is still not reported to the
            // owner.
            if (static_cast<int32_t>(focused->text.size()) < focused->max_length) {
                focused->text.insert(static_cast<size_t>(focused->cursor), 1, static_cast<char>(ch));
                focused->cursor++;
                d->dirty = true;
            }
            return false;
        }
        // A blank that pressed the focused button already counted as its key.
        if (ch == ' ' && focused && focused->kind == control_kind::button) return false;
        *out = {dialog_event::character, 0, ch};
        return true;
    }
    return false;
}

// Turns one injected key word into the window's events.
void inject_word(drawn_dialog* d, const std::string& w) {
    static const struct {
        const char* word;
        int32_t vk;
    } keys[] = {{"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB},     {"space", VK_SPACE},
                {"up", VK_UP},         {"down", VK_DOWN},     {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
                {"home", VK_HOME},     {"end", VK_END},       {"left", VK_LEFT},    {"right", VK_RIGHT},
                {"backspace", VK_BACK}, {"delete", VK_DELETE}};
    plat::DisplayWindow* win = d->window;
    for (auto& k : keys) {
        if (w == k.word) {
            // Goes through the window instead of straight to handle, so an injected key takes the
            // path of a real one and arrives by on_key.
            plat::window_inject_key(win, KEY_DOWN, k.vk, 0);
            // The blank also sends its character, so it can be typed into a field; on a button the
            // key alone counts and handle ignores the character.
            if (k.vk == VK_SPACE) plat::window_inject_key(win, KEY_CHAR, ' ', 0);
            return;
        }
    }
    if (w == "close") return plat::window_inject_close(win);
    // The number is a control's id and the click lands at its centre. A number that does not parse
    // reads as 0, and an unknown id does nothing.
    if (w.rfind("click:", 0) == 0) {
        control* c = find(d, std::atoi(w.c_str() + 6));
        if (!c) return;
        int32_t x = c->r.x + c->r.width / 2, y = c->r.y + c->r.height / 2;
        plat::window_inject_mouse(win, MOUSE_LEFT_DOWN, x, y);
        plat::window_inject_mouse(win, MOUSE_LEFT_UP, x, y);
        return;
    }
    if (w.rfind("char:", 0) == 0 && w.size() > 5) return plat::window_inject_key(win, KEY_CHAR, static_cast<uint8_t>(w[5]), 0);
    if (w.rfind("text:", 0) == 0)
        for (size_t i = 5; i < w.size(); i++) plat::window_inject_key(win, KEY_CHAR, static_cast<uint8_t>(w[i]), 0);
}

// The clip is narrowed to the control's own rectangle, so a long text cannot run over its
// neighbours.
void paint_control(drawn_dialog* d, const canvas& base, const control& c, bool focused) {
    const int32_t lh = drawn_dialog_line_height();
    canvas cv{base.s, plat::raster_rect_intersect(base.clip, {c.r.x, c.r.y, c.r.x + c.r.width, c.r.y + c.r.height})};
    const dialog_rect& r = c.r;
    switch (c.kind) {
    case control_kind::caption:
        draw_text(cv, r.x, r.y + (r.height - lh) / 2, c.text, DIALOG_TEXT);
        break;
    case control_kind::button: {
        // Compares addresses, so c must be the element inside d->controls and not a copy.
        bool down = d->pressed >= 0 && &d->controls[static_cast<size_t>(d->pressed)] == &c;
        fill(cv, r.x, r.y, r.width, r.height, DIALOG_FACE);
        int32_t inset = 0;
        // The default button gets an outline in the text colour, and its bevel moves one pixel
        // inwards to make room.
        if (c.is_default) {
            frame(cv, r.x, r.y, r.width, r.height, DIALOG_TEXT, DIALOG_TEXT);
            inset = 1;
        }
        frame(cv, r.x + inset, r.y + inset, r.width - 2 * inset, r.height - 2 * inset, down ? DIALOG_SHADOW : DIALOG_FIELD,
              down ? DIALOG_FIELD : DIALOG_SHADOW);
        if (focused) frame(cv, r.x + 3, r.y + 3, r.width - 6, r.height - 6, DIALOG_SHADOW, DIALOG_SHADOW);
        int32_t tw = drawn_dialog_text_width(c.text);
        draw_text(cv, r.x + (r.width - tw) / 2 + (down ? 1 : 0), r.y + (r.height - lh) / 2 + (down ? 1 : 0), c.text,
                  DIALOG_TEXT);
        break;
    }
    case control_kind::list: {
        fill(cv, r.x, r.y, r.width, r.height, DIALOG_FIELD);
        frame(cv, r.x, r.y, r.width, r.height, DIALOG_SHADOW, DIALOG_FACE);
        int32_t rows = list_rows(c), n = static_cast<int32_t>(c.lines.size());
        bool bar = n > rows;
        // The scroll bar takes 8 pixels from the text, and only when there are more lines than
        // visible rows.
        int32_t text_right = r.x + r.width - 2 - (bar ? 8 : 0);
        canvas inner{cv.s, plat::raster_rect_intersect(cv.clip, {r.x + 2, r.y + 2, text_right, r.y + r.height - 2})};
        for (int32_t i = 0; i < rows && c.top + i < n; i++) {
            int32_t row = c.top + i, y = r.y + 2 + i * lh;
            bool sel = row == c.selection;
            if (sel) fill(inner, r.x + 2, y, text_right - r.x - 2, lh, focused ? DIALOG_SELECTED : DIALOG_SHADOW);
            draw_text(inner, r.x + 3, y, c.lines[static_cast<size_t>(row)], sel ? DIALOG_SELECTED_TEXT : DIALOG_TEXT);
        }
        if (bar) {
            int32_t track = r.height - 4;
            fill(cv, text_right, r.y + 2, 8, track, DIALOG_FACE);
            // The thumb has the share of the track that is visible, at least 6 pixels: track 96, 6
            // rows of 24 give 24. Its position spreads top over the rest: at top 9 of at most 18,
            // 72 * 9 / 18 = 36. The products are 64-bit so that long lists do not overflow.
            int32_t thumb = std::max(6, static_cast<int32_t>(int64_t{track} * rows / n));
            int32_t at = static_cast<int32_t>(int64_t{track - thumb} * c.top / std::max(1, n - rows));
            fill(cv, text_right + 1, r.y + 2 + at, 6, thumb, DIALOG_SHADOW);
        }
        break;
    }
    case control_kind::field: {
        fill(cv, r.x, r.y, r.width, r.height, DIALOG_FIELD);
        frame(cv, r.x, r.y, r.width, r.height, DIALOG_SHADOW, DIALOG_FACE);
        // One asterisk stands for each byte, so the cursor position is valid in the shown string
        // as well.
        std::string shown = c.password ? std::string(c.text.size(), '*') : c.text;
        canvas inner{cv.s, plat::raster_rect_intersect(cv.clip, {r.x + 2, r.y + 2, r.x + r.width - 2, r.y + r.height - 2})};
        int32_t caret = drawn_dialog_text_width(std::string_view(shown).substr(0, static_cast<size_t>(c.cursor)));
        int32_t room = r.width - 6;
        // Shifts the text left just enough to keep the caret in view. In a field 106 wide room is
        // 100; a caret at 130 gives a scroll of 30 and is drawn 103 pixels from the left edge,
        // inside the inner clip.
        int32_t scroll = caret > room ? caret - room : 0;
        int32_t y = r.y + (r.height - lh) / 2;
        draw_text(inner, r.x + 3 - scroll, y, shown, DIALOG_TEXT);
        if (focused) fill(inner, r.x + 3 - scroll + caret, y, 1, lh, DIALOG_TEXT);
        break;
    }
    }
}

}  // namespace

// Returns null if the picture or the window cannot be had, after freeing what was made so far.
// Otherwise the caller owns the dialog and ends it with drawn_dialog_destroy.
drawn_dialog* drawn_dialog_create(std::string_view title, int32_t x, int32_t y, int32_t width, int32_t height) {
    width = std::clamp(width, 1, 4096);
    height = std::clamp(height, 1, 4096);
    auto d = std::make_unique<drawn_dialog>();
    d->width = width;
    d->height = height;
    d->picture = plat::surface_create(width, height, 32, nullptr, 0);
    if (!d->picture) return nullptr;
    // The callbacks keep this raw pointer. The dialog is on the heap and release() does not move
    // it, so the pointer stays good until the window is destroyed.
    plat::WindowEvents events{d.get(), on_close, on_close, on_key, on_mouse};
    plat::WindowPlacement p{x, y, width, height, width, height};
    d->window = plat::window_create(p, title, DIALOG_STYLE, events);
    if (d->window) {
        // Creation is quick; a display that does not answer counts as a failure.
        for (int i = 0; i < 5000 && !plat::window_ready(d->window); i++) plat::sleep_ms(1);
    }
    if (!d->window || !plat::window_ready(d->window) || !plat::window_alive(d->window)) {
        // Window before picture, as in drawn_dialog_destroy: the callbacks must have ended before
        // the dialog is freed.
        if (d->window) plat::window_destroy(d->window);
        plat::surface_destroy(d->picture);
        return nullptr;
    }
    return d.release();
}

void drawn_dialog_destroy(drawn_dialog* d) {
    if (!d) return;
    // The window goes first, so that no event reaches the dialog afterwards.
    if (d->window) plat::window_destroy(d->window);
    plat::surface_destroy(d->picture);
    delete d;
}

bool drawn_dialog_alive(const drawn_dialog* d) { return d && d->window && plat::window_alive(d->window); }

void drawn_dialog_show(drawn_dialog* d) {
    if (!d) return;
    // Painting first gives the window its contents before it becomes visible.
    drawn_dialog_paint(d);
    plat::window_show(d->window, 1);
}

void drawn_dialog_move(drawn_dialog* d, int32_t x, int32_t y) {
    if (!d) return;
    plat::window_set_placement(d->window, {x, y, d->width, d->height, d->width, d->height});
}

plat::DisplayWindow* drawn_dialog_window(drawn_dialog* d) { return d ? d->window : nullptr; }

// Never less than 1, whether or not the font is usable, so it can serve as a divisor for rows.
int32_t drawn_dialog_line_height() {
    const dialog_font& f = font();
    return f.usable ? std::max(1, f.head.cell_height) : 12;
}

int32_t drawn_dialog_text_width(std::string_view text) {
    const dialog_font& f = font();
    // Summed in 64 bits and capped at the end, so a very long text yields INT32_MAX instead of a
    // wrapped negative width.
    int64_t w = 0;
    for (unsigned char ch : text) w += advance_of(f, ch);
    return static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
}

namespace {
control make(control_kind kind, int32_t id, dialog_rect r, std::string_view text) {
    control c;
    c.kind = kind;
    c.id = id;
    c.r = r;
    c.text = text;
    return c;
}
void add(drawn_dialog* d, control c) {
    if (!d) return;
    d->controls.push_back(std::move(c));
    // The first control that can take the focus gets it; later ones leave it alone. Focus is an
    // index, so it survives the vector growing.
    if (d->focus < 0 && focusable(d->controls.back())) d->focus = static_cast<int32_t>(d->controls.size()) - 1;
    d->dirty = true;
}
}  // namespace

void drawn_dialog_add_caption(drawn_dialog* d, int32_t id, dialog_rect r, std::string_view text) {
    add(d, make(control_kind::caption, id, r, text));
}
void drawn_dialog_add_button(drawn_dialog* d, int32_t id, dialog_rect r, std::string_view text, bool is_default) {
    control c = make(control_kind::button, id, r, text);
    c.is_default = is_default;
    add(d, std::move(c));
}
void drawn_dialog_add_list(drawn_dialog* d, int32_t id, dialog_rect r) { add(d, make(control_kind::list, id, r, {})); }
void drawn_dialog_add_field(drawn_dialog* d, int32_t id, dialog_rect r, std::string_view text, int32_t max_length,
                            bool password) {
    // Cutting the text here keeps it within max_length, the limit that typing is checked against;
    // a negative limit counts as 0.
    control c = make(control_kind::field, id, r, text.substr(0, static_cast<size_t>(std::max(0, max_length))));
    c.max_length = std::max(0, max_length);
    c.password = password;
    c.cursor = static_cast<int32_t>(c.text.size());
    add(d, std::move(c));
}

void drawn_dialog_set_text(drawn_dialog* d, int32_t id, std::string_view text) {
    control* c = find(d, id);
    // Setting the same text again returns early, so a regular refresh neither moves the user's
    // cursor nor causes a repaint.
    if (!c || c->text == text) return;
    c->text = text;
    if (c->kind == control_kind::field) {
        if (static_cast<int32_t>(c->text.size()) > c->max_length) c->text.resize(static_cast<size_t>(c->max_length));
        c->cursor = static_cast<int32_t>(c->text.size());
    }
    d->dirty = true;
}

std::string drawn_dialog_text(drawn_dialog* d, int32_t id) {
    control* c = find(d, id);
    return c ? c->text : std::string();
}

void drawn_dialog_set_lines(drawn_dialog* d, int32_t id, std::vector<std::string> lines) {
    control* c = find(d, id);
    if (!c || c->kind != control_kind::list) return;
    if (c->lines == lines) return;
    c->lines = std::move(lines);
    // The selection stays on its row number, not on its text, and is dropped when that row no
    // longer exists. The scroll position is kept as far as it fits: with 6 visible rows, top 20
    // becomes 4 when only 10 lines remain.
    if (c->selection >= static_cast<int32_t>(c->lines.size())) c->selection = -1;
    c->top = std::clamp(c->top, 0, std::max(0, static_cast<int32_t>(c->lines.size()) - list_rows(*c)));
    d->dirty = true;
}

// Points at the dialog's own lines, so the contents change with drawn_dialog_set_lines, and adding
// a control or destroying the dialog can leave the pointer dangling.
const std::vector<std::string>* drawn_dialog_lines(drawn_dialog* d, int32_t id) {
    control* c = find(d, id);
    return c && c->kind == control_kind::list ? &c->lines : nullptr;
}

int32_t drawn_dialog_selection(drawn_dialog* d, int32_t id) {
    control* c = find(d, id);
    return c ? c->selection : -1;
}
void drawn_dialog_select(drawn_dialog* d, int32_t id, int32_t row) {
    control* c = find(d, id);
    if (!c || c->kind != control_kind::list) return;
    // A row outside the list clears the selection instead of being clamped to the nearest one.
    c->selection = row >= 0 && row < static_cast<int32_t>(c->lines.size()) ? row : -1;
    list_keep_visible(*c);
    d->dirty = true;
}
int32_t drawn_dialog_top_row(drawn_dialog* d, int32_t id) {
    control* c = find(d, id);
    return c ? c->top : 0;
}
// Scrolls without touching the selection, which may therefore leave the view until the next list
// key or drawn_dialog_select brings it back.
void drawn_dialog_set_top_row(drawn_dialog* d, int32_t id, int32_t row) {
    control* c = find(d, id);
    if (!c || c->kind != control_kind::list) return;
    c->top = std::clamp(row, 0, std::max(0, static_cast<int32_t>(c->lines.size()) - list_rows(*c)));
    d->dirty = true;
}
// Captions are passed over. The loop runs on after a match, so with a shared id the last such
// control gets the focus.
void drawn_dialog_focus(drawn_dialog* d, int32_t id) {
    if (!d) return;
    for (size_t i = 0; i < d->controls.size(); i++)
        if (d->controls[i].id == id && focusable(d->controls[i])) {
            d->focus = static_cast<int32_t>(i);
            d->dirty = true;
        }
}

// Redraws everything in the order the controls were added, but only when dirty, so calling it on
// each poll costs little.
void drawn_dialog_paint(drawn_dialog* d) {
    if (!d || !d->dirty) return;
    d->dirty = false;
    canvas base{d->picture, {0, 0, d->width, d->height}};
    fill(base, 0, 0, d->width, d->height, DIALOG_FACE);
    for (size_t i = 0; i < d->controls.size(); i++)
        paint_control(d, base, d->controls[i], static_cast<int32_t>(i) == d->focus);
    plat::window_present(d->window, d->picture, {0, 0, d->width, d->height});
}

bool drawn_dialog_poll(drawn_dialog* d, dialog_event* out) {
    *out = {dialog_event::none, 0, 0};
    if (!d) return false;
    // At most one word is injected per poll, and only into an empty queue, so a word's events are
    // handled before the next word is taken.
    if (plat::display_headless()) {
        bool queued;
        {
            std::lock_guard g(d->queue_lock);
            queued = !d->queue.empty();
        }
        std::string word;
        if (!queued && next_injected(&word)) inject_word(d, word);
    }
    bool got = false;
    for (;;) {
        raw_event e;
        {
            // The lock is held only while one event is taken off, so the callbacks can go on
            // queueing while handle works.
            std::lock_guard g(d->queue_lock);
            if (d->queue.empty()) break;
            e = d->queue.front();
            d->queue.erase(d->queue.begin());
        }
        if (handle(d, e, out)) {
            // Only one event fits in out; whatever is still queued waits for the next poll.
            got = true;
            break;
        }
    }
    drawn_dialog_paint(d);
    return got;
}

// Returns false only when the context's stop code becomes nonzero; a null context means there is
// nothing to stop it. Polling comes before the check for a dead window, so an event already queued
// is delivered ahead of the close answer.
bool drawn_dialog_wait(drawn_dialog* d, script_context* ctx, dialog_event* out) {
    while (!ctx || ctx->stop_code.load() == 0) {
        if (drawn_dialog_poll(d, out)) return true;
        if (!drawn_dialog_alive(d)) {
            *out = {dialog_event::close, 0, 0};
            return true;
        }
        // In memory, once no input is left, the dialog answers as a message box does:
        // with its default button.
        if (plat::display_headless() && !drawn_dialog_keys_pending()) {
            bool queued;
            {
                // The last word may have left the list while some of its events still wait here,
                // so both must be empty before the dialog answers for itself.
                std::lock_guard g(d->queue_lock);
                queued = !d->queue.empty();
            }
            if (!queued) {
                int32_t id = default_button(d);
                *out = id >= 0 ? dialog_event{dialog_event::command, id, 0} : dialog_event{dialog_event::cancel, 0, 0};
                return true;
            }
        }
        // Pauses only when the pump reports no messages, so an idle dialog does not spin and a
        // burst of input is not slowed.
        if (plat::pump_thread_messages(32) == 0) plat::sleep_ms(1);
    }
    *out = {dialog_event::none, 0, 0};
    return false;
}

// Replaces words that are still waiting instead of adding to them.
void drawn_dialog_inject_keys(std::string_view words) {
    injected_keys& k = injected();
    std::lock_guard g(k.lock);
    // From now on the environment is not consulted, even if words is empty.
    k.env_read = true;
    split_words(words, &k.words);
}

// Looks at the list alone and does not read the environment; those words count only after
// next_injected has loaded them.
bool drawn_dialog_keys_pending() {
    injected_keys& k = injected();
    std::lock_guard g(k.lock);
    return !k.words.empty();
}
