/*
 * Runs an input field turn by turn, with field_service as the driver and field_key_edit as the
 * pure text step. The script variables hold the proposed text and cursor, while the field object
 * holds the accepted ones; a difference between the two is settled before a key is taken. Pasted
 * text is fed in as single key events, so it passes the same class and fit checks as typing. Calls
 * that draw or apply text may end the field, which is why it is looked up again by its handle
 * afterwards.
 */
#include "present/fields/field_editor.h"

#include <algorithm>
#include <cstring>

#include "engine/clock.h"
#include "engine/number_text.h"
#include "platform/clipboard.h"
#include "present/fields/field_classes.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/font_object.h"
#include "present/input_intake.h"
#include "present/present_state.h"
#include "present/text/text_layout.h"

namespace {

bool is_white(int32_t c) { return c == ' ' || c == 9 || c == 10 || c == 13; }

int64_t timer_ms(value_cell timer) { return timer_ms_from_elapsed(timer_elapsed_of_cell(timer)); }

// A system variable's value as a STRING, converted in place.
void make_string(script_context* ctx, value_cell* cell) {
    if (cell_is_nil(*cell) || obj_live_of_kind(*cell, OBJ_STRING)) return;
    value_cell text = cell_to_string(ctx, *cell);
    cell_store(cell, text);
}

// Any value in the abort variable other than nil pauses the field; as a side effect the value is
// turned into a string.
bool paused(script_context* ctx) {
    value_cell* abort = &ctx->sysvars[SV_inputabort];
    if (cell_is_nil(*abort)) return false;
    make_string(ctx, abort);
    return true;
}

// Feeds the next character of the waiting paste text into the input queue as a key;
// its queue position, or 0.
int32_t feed_paste(script_context* ctx) {
    present_state* p = ctx->present;
    value_cell* paste = &ctx->sysvars[SV_x_paste_text];
    int32_t n = 0;
    const uint8_t* bytes = obj_live_of_kind(*paste, OBJ_STRING) ? obj_bytes(*paste, &n) : nullptr;
    if (!bytes) return 0;
    // The offset is checked against the present length, since the waiting text may be empty or
    // have been replaced by a shorter one.
    if (p->paste_offset >= n) {
        cell_store(paste, NIL_CELL);
        p->paste_offset = 0;
        return 0;
    }
    int32_t c = bytes[p->paste_offset++];
    // Clearing the text along with its last character lets the next paste key start a new paste at
    // once.
    if (p->paste_offset >= n) {
        cell_store(paste, NIL_CELL);
        p->paste_offset = 0;
    }
    // A line feed is used up without a key, so a CR LF pair gives one Return: "a\r\nb" yields 97,
    // 13, nothing, 98 over four calls.
    if (c == 10 || !input_post_event(ctx, INPUT_KEY, 0, 0, c)) return 0;
    return event_find_last_type(ctx, INPUT_KEY);
}

// The clipboard's text becomes the waiting paste text, unless text already waits.
void start_paste(script_context* ctx) {
    value_cell* paste = &ctx->sysvars[SV_x_paste_text];
    if (obj_live_of_kind(*paste, OBJ_STRING)) return;
    std::string text;
    // A failed clipboard read counts as empty text and leaves nothing waiting.
    if (!plat::clipboard_get_text(&text)) text.clear();
    ctx->present->paste_offset = 0;
    cell_store(paste, text.empty() ? NIL_CELL : text_cell(ctx, text.data(), static_cast<int64_t>(text.size())));
}

bool mask_literal(const field_object* f, int32_t i) {
    return f->mask && i >= 0 && i < f->mask_length && field_mask_literal(f->mask[i]);
}

// Gives 0 outside the text, so callers can look at p - 2 or p + 1 without range checks.
int32_t char_at(const std::string& t, int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(t.size()) ? static_cast<uint8_t>(t[static_cast<size_t>(i)]) : 0;
}

// Typing a character (or Return) at p.
void insert_key(script_context* ctx, const field_object* f, int32_t key, std::string& t, int32_t& p) {
    const int32_t len = static_cast<int32_t>(t.size());
    int32_t cls = f->input_class;
    // With a mask the class comes from the cursor's position. A literal, or a position past the
    // mask, gives class 0, which refuses the character.
    if (f->mask) cls = p < f->mask_length && !field_mask_literal(f->mask[p]) ? field_mask_class(f->mask[p]) : 0;
    // At the end of the text there is nothing to overwrite, so typing there always inserts.
    bool insert = sysvar_int_value(ctx, SV_inputinsert, 1) != 0 || p >= len;
    bool ret = key == FKEY_RETURN || key == FKEY_LINEFEED;
    const int32_t sign = field_decimal_sign(ctx);
    bool decimal = !ret && key == sign && (cls == FIELD_FLOAT || cls == FIELD_SIGNEDFLOAT);
    if (decimal) {
        // A sign already before the cursor refuses a second one. When inserting, the character
        // under the cursor counts too: in "1.5" at position 1 the key is refused, but in overwrite
        // mode it replaces the sign there.
        size_t upto = static_cast<size_t>(std::min(insert ? p + 1 : p, len));
        if (t.find(static_cast<char>(sign)) < upto) return;
    }
    if (ret) {
        // In overwrite mode Return goes to the end of the text instead of splitting the line.
        if (!insert) p = len;
        t.insert(static_cast<size_t>(p), "\r\n");
        p += 2;
        return;
    }
    int32_t c = key;
    if (!field_validate_char(ctx, &c, cls, p)) return;
    if (insert) {
        t.insert(t.begin() + p, static_cast<char>(c));
    } else {
        t[static_cast<size_t>(p)] = static_cast<char>(c);
    }
    p++;
    if (decimal) {
        // A sign typed to the left of an existing one cuts the text after itself: "12.5" with a
        // sign inserted at 1 becomes "1.2.5", then "1.".
        size_t later = t.find(static_cast<char>(sign), static_cast<size_t>(p));
        if (later != std::string::npos) t.resize(static_cast<size_t>(p));
    }
}

}  // namespace

int32_t field_key_edit(script_context* ctx, const field_object* f, int32_t key, std::string& t, int32_t& p) {
    const int32_t len = static_cast<int32_t>(t.size());
    // The cursor comes from a script variable and can hold any number; the indexing below relies
    // on this clamp.
    p = std::clamp(p, 0, len);
    switch (key) {
    case FKEY_COPY:
    case FKEY_CTRL_INSERT:
        if (!t.empty()) plat::clipboard_put_text(t);
        return 0;
    case FKEY_PASTE:
    case FKEY_SHIFT_INSERT:
        // Nothing is inserted here; later turns feed the text through feed_paste.
        start_paste(ctx);
        return 0;
    case FKEY_BACKSPACE:
        if (p < 1) return 0;
        if (f->mask) {
            // Backspace skips literals to the nearest input position and puts its mask code back,
            // so the text keeps its length. If only literals lie to the left, nothing changes.
            int32_t i = p - 1;
            while (i >= 0 && mask_literal(f, i)) i--;
            if (i < 0) return 0;
            if (i < f->mask_length) t[static_cast<size_t>(i)] = static_cast<char>(f->mask[i]);
            p = i;
        } else {
            // A CR LF pair is removed as one, so that no half of a line break stays behind.
            int32_t n = char_at(t, p - 1) == 10 && char_at(t, p - 2) == 13 ? 2 : 1;
            t.erase(static_cast<size_t>(p - n), static_cast<size_t>(n));
            p -= n;
        }
        return 0;
    case FKEY_DELETE:
        if (p >= len) return 0;
        if (f->mask) {
            if (p < f->mask_length) t[static_cast<size_t>(p)] = static_cast<char>(f->mask[p]);
        } else {
            int32_t n = char_at(t, p) == 13 && char_at(t, p + 1) == 10 ? 2 : 1;
            t.erase(static_cast<size_t>(p), static_cast<size_t>(n));
        }
        return 0;
    case FKEY_INSERT:
        if (!f->mask)
            cell_store(&ctx->sysvars[SV_inputinsert], cell_from_int32(sysvar_int_value(ctx, SV_inputinsert, 1) ? 0 : 1));
        return 0;
    case FKEY_HOME: p = 0; return 0;
    case FKEY_END: p = len; return 0;
    case FKEY_LEFT:
        if (p < 1) return 0;
        p--;
        // Landing on the line feed would split a CR LF pair, so the cursor goes on to before the
        // CR: in "a\r\nb" it moves from 3 to 1.
        if (p > 0 && char_at(t, p) == 10) p--;
        while (p > 0 && mask_literal(f, p)) p--;
        return 0;
    case FKEY_RIGHT:
        if (p >= len) return 0;
        p++;
        if (p < len && char_at(t, p) == 10) p++;
        return 0;
    case FKEY_UP:
        if (f->single_line) return FIELD_END_UP;
        // Up goes to the end of the previous line, at its CR, and does not keep the column.
        // Without an earlier CR the cursor stays.
        for (int32_t i = p - 1; i >= 0; i--)
            if (char_at(t, i) == 13) {
                p = i;
                break;
            }
        return 0;
    case FKEY_DOWN:
        if (f->single_line) return FIELD_END_DOWN;
        // Down goes to the start of the next line, just after the line feed, or stays on the last
        // line.
        for (int32_t i = p; i < len; i++)
            if (char_at(t, i) == 10) {
                p = i + 1;
                break;
            }
        return 0;
    case FKEY_WORD_LEFT:
        if (p <= 0) return 0;
        // To just after the previous word; from inside the first word, to its start.
        if (is_white(char_at(t, p))) p--;
        while (p > 0 && !is_white(char_at(t, p))) p--;
        // In "ab cd" from position 5 the scan stops at the space, 2, steps back to the "b" at 1
        // and then forward to 2, just after "ab".
        if (p > 0 || is_white(char_at(t, p))) {
            while (p > 0 && is_white(char_at(t, p))) p--;
            if (!is_white(char_at(t, p))) p++;
        }
        p = std::min(p, len);
        return 0;
    case FKEY_WORD_RIGHT:
        while (p < len && !is_white(char_at(t, p))) p++;
        while (p < len && is_white(char_at(t, p))) p++;
        return 0;
    case FKEY_TAB: return FIELD_END_FORWARD;
    case FKEY_SHIFT_TAB: return FIELD_END_BACKWARD;
    case FKEY_ESC: return FIELD_END_ABORT;
    case FKEY_RETURN:
    case FKEY_LINEFEED:
        if (f->single_line) return FIELD_END_RETURN;
        insert_key(ctx, f, key, t, p);
        return 0;
    // Unlisted codes above 255 also arrive here and are refused by field_validate_char.
    default: insert_key(ctx, f, key, t, p); return 0;
    }
}

bool field_text_fits(script_context* ctx, field_object* f, const uint8_t* text, int32_t length) {
    if (length > f->max_length) return false;
    std::string shown(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    // A password field is measured as asterisks. Codes up to 31 are kept so that line breaks still
    // count towards the height.
    if (sysvar_int_value(ctx, SV_inputpassword, 0) != 0)
        for (char& c : shown)
            if (static_cast<uint8_t>(c) > 31) c = '*';
    text_span span{reinterpret_cast<const uint8_t*>(shown.data()), length};
    // Wrapping is switched off in the field's own text state for both measurements, so it must be
    // restored before returning.
    uint8_t wrap = f->ts.wrap;
    f->ts.wrap = 0;
    int32_t width = text_width(ctx, &f->ts, span, false);
    int32_t height = 0;
    if (!f->single_line) {
        height = text_height(ctx, &f->ts, span, f->ts.clip_rect.right - f->ts.cursor_x + 1, 0);
        // A final line feed opens an empty line, which needs its own room.
        if (length > 0 && text[length - 1] == 10) height += field_line_step(ctx, f);
    }
    f->ts.wrap = wrap;
    // The width must stay below the room, while the height may equal it: with a room of 100, width
    // 99 fits and 100 does not. Wrapping fields skip the width test and single-line fields the
    // height test.
    return (f->wrap || width < f->room_width) && (f->single_line || f->room_height >= height);
}

int32_t field_service(script_context* ctx, field_object* f, int32_t key_position) {
    if (!f || f->end_reason != FIELD_EDITING || ctx->stop_code.load() != 0 || !ctx->present) return 0;
    if (paused(ctx)) return 0;
    const uint32_t self = f->self.hi;
    value_cell* vs = &ctx->sysvars[SV_inputstring];
    // A nil variable is refilled from the field, so setting it to nil does not empty the field.
    if (cell_is_nil(*vs)) {
        cell_store(vs, text_cell(ctx, f->text, f->length));
    } else {
        make_string(ctx, vs);
    }
    // Paste text is fed only when no key is waiting, so real keys go first.
    if (key_position == 0) key_position = feed_paste(ctx);
    int32_t timeout = sysvar_int_value(ctx, SV_inputtimeout, 0);
    // A time-out of 0 means no limit. The timer restarts with each key handled below.
    if (timeout != 0 && timer_ms(f->timeout_timer) > timeout) {
        f->end_reason = FIELD_END_TIMEOUT;
        return 0;
    }
    if (timer_ms(f->blink_timer) > 666) {
        field_show_cursor(ctx, f);
        // Showing the cursor may end the field, so the old pointer must not be used after it.
        if (!(f = field_of(self))) return 0;
    }
    int32_t n = 0;
    const uint8_t* bytes = obj_bytes(*vs, &n);
    bool same = n == f->length && (n == 0 || std::memcmp(bytes, f->text, static_cast<size_t>(n)) == 0);
    int32_t position = static_cast<int32_t>(cell_to_int(ctx, ctx->sysvars[SV_inputposition]));
    if (!same) {
        // Accepted text takes the script's cursor position with it and ends the turn; a waiting
        // key stays in the queue.
        if (field_text_fits(ctx, f, bytes, n)) {
            cell_store(&ctx->sysvars[SV_inputchange], cell_from_int32(1));
            f->cursor = position;
            field_apply_text(ctx, f);
            goto done;
        }
        // Text that does not fit is undone by writing the field's text and cursor back. The
        // positions then agree, so the turn goes on to the key.
        cell_store(vs, text_cell(ctx, f->text, f->length));
        cell_store(&ctx->sysvars[SV_inputposition], cell_from_int32(f->cursor));
        position = f->cursor;
    }
    if (position != f->cursor) {
        f->cursor = position;
        field_place_cursor(ctx, f);
        goto done;
    }
    if (sysvar_int_value(ctx, SV_inputfullexit, 0) != 0) {
        obj_bytes(*vs, &n);
        // The field counts as full only when the applied text has its maximum length and the
        // cursor stands at its end.
        if (f->max_length == n && n == f->cursor) {
            f->end_reason = FIELD_END_FULL;
            return 0;
        }
    }
    if (key_position != 0) {
        input_event e;
        if (!event_at(ctx, key_position, &e)) goto done;
        event_remove(ctx, key_position, 1);
        int32_t key = static_cast<int32_t>(e.key & 0xFFFF);
        vs = &ctx->sysvars[SV_inputstring];
        if (!obj_live_of_kind(*vs, OBJ_STRING)) cell_store(vs, text_cell(ctx, f->text, f->length));
        if (auto* t = obj_record<timer_object>(f->timeout_timer, OBJ_TIMER)) timer_set(t, 0);
        bytes = obj_bytes(*vs, &n);
        // The edit works on a copy, so the string object is replaced as a whole and not altered in
        // place.
        std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        int32_t p = static_cast<int32_t>(cell_to_int(ctx, ctx->sysvars[SV_inputposition]));
        int32_t reason = field_key_edit(ctx, f, key, text, p);
        // A key that ends the field leaves the text and position variables untouched.
        if (reason != 0) {
            f->end_reason = reason;
        } else {
            cell_store(&ctx->sysvars[SV_inputstring], text_cell(ctx, text.data(), static_cast<int64_t>(text.size())));
            cell_store(&ctx->sysvars[SV_inputposition], cell_from_int32(p));
        }
    }
done:
    // Applying the text or placing the cursor may have ended the field, stopped the script or set
    // the abort variable, so each is tested again before reporting that editing goes on.
    f = field_of(self);
    if (ctx->stop_code.load() != 0 || !f || f->end_reason != FIELD_EDITING) return 0;
    return paused(ctx) ? 0 : 1;
}
