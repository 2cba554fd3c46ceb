/*
 * Keeps a field's text, its characters on the current image and its cursor layer in step.
 * field_layout measures the text, then saves the background under a glyph before drawing it;
 * field_erase puts those backgrounds back, so an edit erases from a position before it lays out
 * from there. field_place_cursor then settles the cursor and publishes position and text in
 * ctx->sysvars for the script. Functions that call keywords keep the field's handle and look it up
 * again afterwards, as the field may be gone by then.
 */
#include "present/fields/field_object.h"

#include <algorithm>
#include <cstring>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "engine/yield.h"
#include "graphics/image_object.h"
#include "present/fields/field_classes.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/font_object.h"
#include "present/layers/layer_keywords.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/text/text_layout.h"

namespace {

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The code a character is shown as: blanks for control codes but tab, "*" for every
// shown character of a password.
int32_t shown_code(script_context* ctx, int32_t code) {
    if (code < 32 && code != 9) code = 32;
    // The password test comes last, so blanks and tabs turn to * as well and such a text offers
    // is_break no place to wrap.
    if (sysvar_int_value(ctx, SV_inputpassword, 0) != 0) code = '*';
    return code;
}

bool is_break(const field_object* f, int32_t shown) {
    return shown == ' ' || shown == 9 || (f->ts.wrap_punct && (shown == '-' || shown == ',' || shown == ';'));
}

bool ensure_chars(field_object* f, int32_t n) {
    if (n <= f->char_capacity) return true;
    // Grows to at least 16 entries and doubles after that: 17 asked of 16 gives 32, while 100
    // gives 100.
    int64_t grown = std::max<int64_t>({n, int64_t{f->char_capacity} * 2, 16});
    auto* items = static_cast<field_char*>(heap_realloc(f->chars, sizeof(field_char) * static_cast<size_t>(grown)));
    if (!items) return false;
    for (int64_t i = f->char_capacity; i < grown; i++) items[i] = field_char{0, 0, 0, NIL_CELL};
    f->chars = items;
    f->char_capacity = static_cast<int32_t>(grown);
    return true;
}

void timer_restart(value_cell timer) {
    if (auto* t = obj_record<timer_object>(timer, OBJ_TIMER)) timer_set(t, 0);
}

value_cell owned(value_cell c) {
    cell_addref(c);
    return c;
}

}  // namespace

field_object* field_of(uint32_t handle) { return obj_record_handle<field_object>(handle, OBJ_INPUTFIELD); }
field_object* field_of_cell(value_cell c) { return obj_record<field_object>(c, OBJ_INPUTFIELD); }

// Takes the field itself or the name of a variable that holds it, and adds no reference.
field_object* field_named(script_context* ctx, value_cell name) {
    if (field_object* f = field_of_cell(name)) return f;
    if (!obj_live_of_kind(name, OBJ_STRING)) return nullptr;
    value_cell* v = variable_find(ctx, name);
    return v ? field_of_cell(*v) : nullptr;
}

value_cell field_new(script_context* ctx, value_cell name) {
    uint32_t h = obj_new(nullptr, sizeof(field_object), OBJ_INPUTFIELD);
    field_object* f = field_of(h);
    if (!f) return NIL_CELL;
    // self is not a counted reference, or the field would keep itself alive; field_destroy does
    // not release it.
    f->self = cell_ref(h);
    f->text_variable = NIL_CELL;
    f->timeout_timer = f->blink_timer = NIL_CELL;
    f->cursor_layer_name = cell_ref(string_intern_literal("_cursorlayer"));
    f->field_variable = owned(name);
    f->input_class = FIELD_TEXT;
    f->max_length = 8192;
    owner_attach(ctx, &f->owner);
    return cell_ref(h);
}

void field_destroy(uint32_t handle) {
    field_object* f = field_of(handle);
    if (!f) return;
    script_context* ctx = f->owner.owner;
    // Out of the ring.
    if (f->next && f->next != handle) {
        // A ring of two closes on itself: with A and B linked, removing B leaves A.next and A.prev
        // both at A.
        field_object* n = field_of(f->next);
        field_object* p = field_of(f->prev);
        if (n) n->prev = f->prev;
        if (p) p->next = f->next;
    }
    f->next = f->prev = 0;
    // The cursor layer's variable is left to the keywords (inputend, inputfree): a
    // field may go while the scopes themselves are taken down.
    if (ctx && ctx->present && ctx->present->active_field == handle) ctx->present->active_field = NIL_HANDLE;
    for (int32_t i = 0; i < f->char_capacity; i++) cell_release(f->chars[i].saved);
    heap_free_and_clear(&f->chars);
    heap_free_and_clear(&f->text);
    heap_free_and_clear(&f->mask);
    text_state_release(ctx, &f->ts);
    value_cell cells[] = {f->text_variable, f->timeout_timer, f->blink_timer, f->cursor_layer_name, f->field_variable};
    owner_detach(&f->owner);
    // The record is zeroed before its copied cells are released, so whatever those releases set
    // off finds no stale pointers in it.
    std::memset(f, 0, sizeof *f);
    for (value_cell c : cells) cell_release(c);
}

bool field_set_text(field_object* f, const uint8_t* text, int32_t length) {
    // The new copy is made before the old text is freed, so failure leaves the field unchanged and
    // text may point into the old one. A null text is allowed with length 0.
    auto* copy = static_cast<uint8_t*>(heap_alloc(static_cast<size_t>(length) + 1));
    if (!copy) return false;
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = 0;
    heap_free(f->text);
    f->text = copy;
    f->length = length;
    return true;
}

int32_t field_line_step(script_context* ctx, field_object* f) {
    font_object* font = text_state_font(ctx, &f->ts);
    return font ? clamp32(int64_t{font->cell_height} + font->gap_line) : 0;
}

void field_layout(script_context* ctx, field_object* f, int32_t p) {
    if (!ensure_chars(f, f->length + 1)) return;
    p = std::clamp(p, 0, f->length);
    // Start positions are known only up to char_count, whose entry holds the place after the last
    // laid-out character.
    if (p > f->char_count) p = f->char_count;
    font_object* font = text_state_font(ctx, &f->ts);
    // Later lines start where the first one does, not at the clip edge, so ts.cursor has to be the
    // first character's place.
    const int32_t left = f->ts.cursor_x, step = field_line_step(ctx, f);
    const int32_t clip_left = f->ts.clip_rect.left, clip_right = f->ts.clip_rect.right;
    const int32_t gap = font ? font->gap_char : 0;
    int32_t x = p == 0 ? f->ts.cursor_x : f->chars[p].x;
    int32_t y = p == 0 ? f->ts.cursor_y : f->chars[p].y;
    // Measuring: where each character goes. A wrapped line goes back to its last break
    // point; a character with none before it wraps alone, but the first character of a
    // line stays on it.
    int32_t line_first = p, brk = -1;
    for (int32_t i = p; i < f->length; i++) {
        int32_t code = f->text[i];
        field_char& c = f->chars[i];
        c.code = code;
        c.x = x;
        c.y = y;
        if (code == 10) {
            x = left;
            y = clamp32(int64_t{y} + step);
            line_first = i + 1;
            brk = -1;
            continue;
        }
        int32_t shown = shown_code(ctx, code);
        int32_t adv = text_char_advance(ctx, &f->ts, clamp32(int64_t{x} - clip_left), shown, nullptr);
        bool breaks = is_break(f, shown);
        // The gap after a character may pass the edge, and break characters may hang over it. With
        // right 99 and gap 1, an advance of 8 fits at x 92 but wraps at 93.
        if (f->wrap && i > line_first && !breaks && int64_t{x} + adv - gap >= int64_t{clip_right} + 1) {
            x = left;
            y = clamp32(int64_t{y} + step);
            if (brk >= line_first) {
                line_first = brk + 1;
                // The loop's i++ resumes after the break: when "hello world" overflows at index 8,
                // brk is 5 and the w at 6 is laid out again at the left. brk is reset so that the
                // same break is not taken twice.
                i = brk;
                brk = -1;
                continue;
            }
            line_first = i;
            brk = -1;
            c.x = x;
            c.y = y;
            // The advance is asked for at a given x, so it is measured again at the new place.
            adv = text_char_advance(ctx, &f->ts, clamp32(int64_t{x} - clip_left), shown, nullptr);
        }
        if (breaks) brk = i;
        x = clamp32(int64_t{x} + adv);
    }
    f->chars[f->length].code = 0;
    f->chars[f->length].x = x;
    f->chars[f->length].y = y;
    // Drawing: the background under each character is saved before it is drawn.
    image_object* im = image_get_current(ctx);
    if (!im) {
        f->char_count = f->length;
        return;
    }
    // Drawing waits until measuring is over, because a wrap moves characters already passed. A
    // saved background can include the glyph drawn before it, so field_erase must undo them in
    // reverse.
    for (int32_t i = p; i < f->length; i++) {
        field_char& c = f->chars[i];
        cell_store(&c.saved, NIL_CELL);
        if (c.code == 10) continue;
        int32_t shown = shown_code(ctx, c.code);
        rect16 box;
        if (!text_glyph_box(ctx, &f->ts, im, c.x, c.y, shown, &box)) continue;
        // Two pixels wider than the glyph, for what it draws past its box.
        c.saved = cell_ref(image_grab_area(ctx, box.left - 1, box.top, box.right + 1, box.bottom, 0, false));
        paint_dirty_rect(ctx, box.left - 1, box.top, box.right + 1, box.bottom, false);
        text_draw_char(ctx, &f->ts, im, c.x, c.y, shown, true);
    }
    f->char_count = f->length;
}

void field_erase(script_context* ctx, field_object* f, int32_t p) {
    if (p < 0) p = 0;
    for (int32_t i = f->char_count - 1; i >= p; i--) {
        field_char& c = f->chars[i];
        value_cell saved = c.saved;
        c.saved = NIL_CELL;
        if (image_object* im = image_of_cell(saved)) {
            int32_t x = im->text.offset_x, y = im->text.offset_y;
            image_put(ctx, saved.hi, x, y, false);
            paint_dirty_rect(ctx, x, y, x + image_header_width(im) - 1, y + image_header_height(im) - 1, false);
        }
        cell_release(saved);
    }
    // Lowering the count makes the next field_layout start no later than here.
    if (f->char_count > p) f->char_count = p;
}

void field_hold_updates(script_context* ctx) { cell_store(&ctx->sysvars[SV_windowupdate], cell_from_int32(0)); }

void field_release_updates(script_context* ctx) {
    cell_store(&ctx->sysvars[SV_windowupdate], cell_from_int32(1));
    paint_refresh(ctx);
}

void field_apply_text(script_context* ctx, field_object* f) {
    uint32_t self = f->self.hi;
    int32_t p = 0;
    value_cell& vs = ctx->sysvars[SV_inputstring];
    if (!cell_is_nil(vs)) {
        value_cell text = cell_to_string(ctx, vs);
        int32_t n = 0;
        const uint8_t* bytes = obj_bytes(text, &n);
        // A wrapped text is laid out from the start, since field_layout cannot see breaks before
        // p. Otherwise the common beginning stays: abcd changed to abXd starts at 2.
        if (!f->wrap)
            while (p < n && p < f->length && bytes[p] == f->text[p]) p++;
        bool ok = field_set_text(f, bytes, n);
        cell_release(text);
        cell_store(&ctx->sysvars[SV_inputstring], NIL_CELL);
        if (!ok) return;
    }
    field_hold_updates(ctx);
    // ts.cursor must be the first place again before field_layout takes it as the left edge.
    if (f->char_count > 0) {
        f->ts.cursor_x = f->chars[0].x;
        f->ts.cursor_y = f->chars[0].y;
    }
    // char_count still counts the old characters here, so they are removed even when the new text
    // is shorter.
    field_erase(ctx, f, p);
    field_layout(ctx, f, p);
    if ((f = field_of(self))) field_place_cursor(ctx, f);
    field_release_updates(ctx);
}

void field_place_cursor(script_context* ctx, field_object* f) {
    int32_t c = std::clamp(f->cursor, 0, f->length);
    // The cursor does not stand between CR and LF: in ab CR LF cd, 3 becomes 2.
    if (c > 0 && c < f->length && f->text[c] == 10) c--;
    auto literal = [f](int32_t i) { return f->mask && i >= 0 && i < f->mask_length && field_mask_literal(f->mask[i]); };
    // Moves forward off literals first, and back if the text ends before they do. With a template
    // of (, two class codes and ), cursor 0 becomes 1; in the shorter text "(12", 3 goes back to
    // 2.
    if (literal(c)) {
        while (c < f->length && literal(c)) c++;
        while (c > 0 && literal(c)) c--;
    }
    f->cursor = c;
    cell_store(&ctx->sysvars[SV_inputposition], cell_from_int32(c));
    uint32_t self = f->self.hi;
    field_show_cursor(ctx, f);
    if (!(f = field_of(self))) return;
    timer_restart(f->timeout_timer);
    cell_store(&ctx->sysvars[SV_inputstring], text_cell(ctx, f->text, f->length));
}

void field_show_cursor(script_context* ctx, field_object* f) {
    uint32_t self = f->self.hi;
    int32_t x = f->ts.cursor_x, y = f->ts.cursor_y;
    if (f->chars && f->cursor <= f->length && f->cursor < f->char_capacity) {
        x = f->chars[f->cursor].x;
        y = f->chars[f->cursor].y;
    }
    font_object* font = text_state_font(ctx, &f->ts);
    int32_t h = font ? font->cell_height : 1;
    uint32_t colour = f->ts.colour;
    value_cell name = f->cursor_layer_name;
    keyword_call(ctx, kw_layerposition, {owned(name), cell_from_int32(x), cell_from_int32(y)});
    // The cursor is drawn in the field's text colour, plain.
    if (image_object* im = image_get_current(ctx)) {
        text_state& t = im->text;
        uint32_t c0 = t.colour;
        int32_t f0 = t.filter, t0 = t.tint;
        uint8_t a0 = t.mode_and, o0 = t.mode_or, x0 = t.mode_xor;
        t.colour = colour;
        t.filter = t.tint = 0;
        t.mode_and = t.mode_or = t.mode_xor = 0;
        keyword_call(ctx, kw_layerrect,
                     {owned(name), cell_from_int32(0), cell_from_int32(0), cell_from_int32(0), cell_from_int32(h - 1)});
        if ((im = image_get_current(ctx))) {
            im->text.colour = c0;
            im->text.filter = f0;
            im->text.tint = t0;
            im->text.mode_and = a0;
            im->text.mode_or = o0;
            im->text.mode_xor = x0;
        }
    }
    keyword_call(ctx, kw_layerexpire, {owned(name), cell_from_int32(333)});
    keyword_call(ctx, kw_layershowchanges, {owned(name)});
    if ((f = field_of(self))) timer_restart(f->blink_timer);
}

field_object* field_active(script_context* ctx) {
    return ctx->present ? field_of(ctx->present->active_field) : nullptr;
}

void field_activate(script_context* ctx, field_object* f) {
    // A text set for the field active before must not be applied to this one.
    cell_store(&ctx->sysvars[SV_inputstring], NIL_CELL);
    present_state* p = ctx->present;
    if (!p) return;
    if (!f) {
        p->active_field = NIL_HANDLE;
        return;
    }
    uint32_t self = f->self.hi;
    f->end_reason = FIELD_EDITING;
    field_place_cursor(ctx, f);
    if (!(f = field_of(self))) return;
    if (!f->next) {
        field_object* a = field_active(ctx);
        // The new field goes in after the active one: A, B with A active becomes A, C, B. This has
        // to precede the change of active_field.
        if (a && a != f && a->next) {
            f->next = a->next;
            f->prev = a->self.hi;
            if (field_object* n = field_of(a->next)) n->prev = self;
            a->next = self;
        } else {
            f->next = f->prev = self;
        }
    }
    p->active_field = self;
    p->field_service_time = clock_now();
    window_request_attention();
}

// The words stand in the order of the field_end values, so both must change together; editing and
// unknown values give an empty word.
const char* field_end_word(int32_t reason) {
    static const char* const WORDS[] = {"", "abort", "backward", "down", "return", "forward", "full", "timeout", "up", "when"};
    return reason >= 0 && reason <= 9 ? WORDS[reason] : "";
}
