/*
 * Opens, services, ends and frees input fields for scripts, and gives access to the system
 * variables that steer them. field_begin builds a field, stores it in the script's variable and
 * draws its starting text; kw_inputactive then makes it the active one and kw_inputcheck services
 * it with key events. kw_inputend writes the text back to the script's variable and leaves the end
 * word in the argument's place. The keywords share state with the field code through ctx->sysvars,
 * where nil in SV_inputstring or SV_inputabort means that there is nothing to take up.
 */
#include "present/fields/field_keywords.h"

#include <algorithm>
#include <cstring>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "present/fields/field_classes.h"
#include "present/fields/field_editor.h"
#include "present/fields/field_object.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/font_object.h"
#include "present/input_intake.h"
#include "present/paint.h"
#include "present/present_state.h"

namespace {

// Argument i counted from the top of the stack, where the first one lies; the place is good until
// arg_drop.
value_cell* arg(script_context* ctx, int32_t i) { return &ctx->stack_top[i]; }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A reference held on a field while a keyword works on it, so that nothing the work
// does (a variable freed, a layer keyword) takes the record away under it.
struct field_hold {
    value_cell self;
    explicit field_hold(field_object* f) : self(f ? f->self : NIL_CELL) { cell_addref(self); }
    ~field_hold() { cell_release(self); }
    // Looks the record up anew, so a caller tests the result after a step that may have run other
    // keywords.
    field_object* get() const { return field_of_cell(self); }
};

// The text of a cell: its bytes in a STRING the caller releases.
value_cell text_of(script_context* ctx, value_cell c) { return cell_to_string(ctx, c); }

// Takes up to four arguments: the field's name, the variable for its text, a class word or
// template, and the greatest length. Omitted ones keep what field_new set.
void field_begin(script_context* ctx, bool line) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    value_cell name = *arg(ctx, 0);
    bool named = obj_live_of_kind(name, OBJ_STRING) != nullptr;
    value_cell fc = named ? field_new(ctx, name) : NIL_CELL;
    value_cell* holder = named && !cell_is_nil(fc) ? variable_global(ctx, name) : nullptr;
    if (!holder) {
        cell_release(fc);
        arg_drop(ctx, n);
        return;
    }
    cell_addref(fc);
    cell_store(holder, fc);  // the variable's reference; the one kept here goes below
    field_hold hold(field_of_cell(fc));
    cell_release(fc);
    field_object* f = hold.get();
    image_object* im = image_get_current(ctx);
    if (!f || !im) {
        arg_drop(ctx, n);
        return;
    }
    text_state_font(ctx, &im->text);
    text_state_snapshot(&f->ts, &im->text);
    f->ts.font_record = nullptr;
    cell_store(&f->ts.text_cell, NIL_CELL);
    font_object* font = text_state_font(ctx, &f->ts);
    // The gap after the last character may lie beyond the clip edge, so it is added to the room:
    // right 639, gap 2 and cursor 100 give 542.
    f->room_width = clamp32(int64_t{f->ts.clip_rect.right} + (font ? font->gap_char : 0) - f->ts.cursor_x + 1);
    f->room_height = clamp32(int64_t{f->ts.clip_rect.bottom} - f->ts.cursor_y + 1);
    f->timeout_timer = cell_ref(timer_new());
    f->blink_timer = cell_ref(timer_new());
    f->single_line = line ? 1 : 0;
    f->wrap = !line && sysvar_int_value(ctx, SV_inputwrap, 0) != 0 ? 1 : 0;
    // A value left from an earlier field would become this one's result in end_one.
    cell_store(&ctx->sysvars[SV_inputabort], NIL_CELL);

    value_cell initial = NIL_CELL;
    if (n >= 2) {
        // The field takes over the argument's reference; the emptied place keeps arg_drop from
        // releasing it a second time.
        f->text_variable = *arg(ctx, 1);
        *arg(ctx, 1) = NIL_CELL;
        if (value_cell* v = obj_live_of_kind(f->text_variable, OBJ_STRING) ? variable_find(ctx, f->text_variable) : nullptr)
            initial = text_of(ctx, *v);
    }
    if (n >= 3) {
        value_cell third = *arg(ctx, 2);
        int32_t len = 0;
        const uint8_t* word = obj_live_of_kind(third, OBJ_STRING) ? obj_bytes(third, &len) : nullptr;
        // A string that names no class gives 0 and is read as a template, as is a value of another
        // kind.
        int32_t cls = word ? field_class_of_word(word, len) : 0;
        if (cls != 0) {
            f->input_class = cls;
        } else {
            value_cell templ = text_of(ctx, third);
            const uint8_t* t = obj_bytes(templ, &len);
            f->mask = static_cast<uint8_t*>(heap_alloc(static_cast<size_t>(len) + 1));
            if (f->mask) f->mask_length = field_mask_encode(t, len, im->text.kern_char, f->mask);
            cell_release(templ);
            f->input_class = FIELD_NO_CLASS;
            // Insert mode is turned off, as pushing characters along would carry them out of their
            // template places.
            cell_store(&ctx->sysvars[SV_inputinsert], cell_from_int32(0));
            f->max_length = f->mask_length;
        }
    }
    // Read after the template, so an explicit length wins over the template's.
    if (n >= 4) f->max_length = clamp32(cell_to_int(ctx, *arg(ctx, 3)));
    arg_drop(ctx, n);

    if (obj_live_of_kind(initial, OBJ_STRING)) {
        int32_t len = 0;
        const uint8_t* t = obj_bytes(initial, &len);
        field_set_text(f, t, len);
        f->cursor = sysvar_int_value(ctx, SV_inputbegin, 0) != 0 ? 0 : f->length;
    } else {
        // With no starting text the encoded template itself is the text: its class codes mark
        // unfilled places, which are drawn as blanks. Without a template this makes an empty text.
        field_set_text(f, f->mask, f->mask ? f->mask_length : 0);
        f->cursor = 0;
    }
    cell_release(initial);
    if (!f->text) return;
    field_hold_updates(ctx);
    field_layout(ctx, f, 0);
    cell_store(&ctx->sysvars[SV_inputstring], NIL_CELL);
    if ((f = hold.get())) field_place_cursor(ctx, f);
    field_release_updates(ctx);
}

// The value of a cell as an interned STRING.
value_cell string_of(script_context* ctx, value_cell c) {
    if (obj_live_of_kind(c, OBJ_STRING)) {
        cell_addref(c);
        return c;
    }
    return cell_to_string(ctx, c);
}

// place is an argument's stack cell, and the field's result overwrites it; a cell that names no
// field is left as it was.
void end_one(script_context* ctx, value_cell* place) {
    field_hold hold(field_named(ctx, *place));
    field_object* f = hold.get();
    if (!f) return;
    if (ctx->stop_code.load() != 0 && f->end_reason == FIELD_EDITING) f->end_reason = FIELD_END_WHEN;
    if (sysvar_int_value(ctx, SV_inputrestore, 0) != 0) {
        field_hold_updates(ctx);
        field_erase(ctx, f, 0);
        field_release_updates(ctx);
        if (!(f = hold.get())) return;
    }
    if (f->chars && f->char_capacity > 0) {
        f->ts.cursor_x = f->chars[0].x;
        f->ts.cursor_y = f->chars[0].y;
    }
    // Unfilled template places become blanks and trailing blanks are cut, typed ones included: 1,
    // 2, / and two class codes end as "12/".
    if (f->mask && f->length > 0) {
        for (int32_t i = 0; i < f->length; i++)
            if (f->text[i] < 32 && field_mask_class(f->text[i]) != 0) f->text[i] = ' ';
        while (f->length > 0 && f->text[f->length - 1] == ' ') f->text[--f->length] = 0;
    }
    // An aborted field leaves the script's variable with its earlier value.
    if (f->end_reason != FIELD_END_ABORT && obj_live_of_kind(f->text_variable, OBJ_STRING)) {
        value_cell text = text_cell(ctx, f->text, f->length);
        if (value_cell* v = variable_find_or_create(ctx, f->text_variable)) {
            cell_store(v, text);
        } else {
            cell_release(text);
        }
        if (!(f = hold.get())) return;
    }
    // A value the script put in SV_inputabort is given instead of the end word; kw_inputend clears
    // it after its loop, so several fields ended together share it.
    value_cell abort = ctx->sysvars[SV_inputabort];
    value_cell result;
    if (!cell_is_nil(abort)) {
        result = string_of(ctx, abort);
    } else {
        const char* word = field_end_word(f->end_reason);
        result = text_cell(ctx, word, static_cast<int64_t>(std::strlen(word)));
    }
    cell_store(place, result);
    cell_store(&ctx->sysvars[SV_inputposition], cell_from_int32(0));
    cell_store(&ctx->sysvars[SV_inputstring], NIL_CELL);
    value_cell name = f->field_variable;
    cell_addref(name);
    variable_remove(ctx, f->cursor_layer_name);
    variable_remove(ctx, name);
    cell_release(name);
}

// The cursor layer goes with the last field that could show it.
void remove_cursor_layer(script_context* ctx) {
    // field_destroy clears the active handle, so this test has to follow the freeing of the
    // fields.
    if (field_active(ctx)) return;
    value_cell name = cell_ref(string_intern_literal("_cursorlayer"));
    variable_remove(ctx, name);
    cell_release(name);
}

// Values pushed since the marker mean that the variable is being assigned; equal depths mean a
// read.
bool setting(const script_context* ctx) { return vm_depth(ctx) != ctx->marker_depth; }

}  // namespace

void kw_inputbegin(script_context* ctx) { field_begin(ctx, false); }
void kw_inputlinebegin(script_context* ctx) { field_begin(ctx, true); }

void kw_inputactive(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) arg_expand_wildcards(ctx, arg(ctx, 0), OBJ_INPUTFIELD, &n);
    field_hold hold(n > 0 ? field_named(ctx, *arg(ctx, 0)) : nullptr);
    arg_drop(ctx, n);
    field_activate(ctx, hold.get());
}

void kw_inputcheck(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    field_hold hold(n > 0 ? field_named(ctx, *arg(ctx, 0)) : nullptr);
    arg_drop(ctx, n);
    field_object* f = hold.get();
    int32_t r = f ? field_service(ctx, f, event_find_type(ctx, INPUT_KEY)) : 0;
    vm_push_int(ctx, r);
}

void kw_inputend(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) arg_expand_wildcards(ctx, arg(ctx, 0), OBJ_INPUTFIELD, &n);
    // Each argument's place receives its field's result; the first stays on top.
    for (int32_t i = 0; i < n; i++) end_one(ctx, arg(ctx, i));
    cell_store(&ctx->sysvars[SV_inputabort], NIL_CELL);
    paint_refresh(ctx);
}

void kw_inputfree(script_context* ctx) {
    variable_free_args(ctx, OBJ_INPUTFIELD);
    remove_cursor_layer(ctx);
    paint_refresh(ctx);
}

void kw_var_inputabort(script_context* ctx) {
    // Reading it while it is nil leaves it nil: a stored 0 would pause every field.
    value_cell* cell = &ctx->sysvars[SV_inputabort];
    if (!setting(ctx) && cell_is_nil(*cell)) {
        arg_unframe(ctx);
        vm_push_int(ctx, 0);
        return;
    }
    sysvar_int(ctx, cell, 0);
}

void kw_var_inputstring(script_context* ctx) {
    // Reading it while it is nil leaves it nil: a stored text would be applied to the
    // field as the script's edit.
    value_cell* cell = &ctx->sysvars[SV_inputstring];
    if (!setting(ctx) && cell_is_nil(*cell)) {
        arg_unframe(ctx);
        vm_push(ctx, text_cell(ctx, "", 0));
        return;
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_inputbegin(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputbegin], 0); }
void kw_var_inputchange(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputchange], 0); }
void kw_var_inputfullexit(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputfullexit], 0); }
void kw_var_inputinsert(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputinsert], 1); }
// shown_code reads this while text is laid out and drawn, so a change does not alter characters
// already on the image.
void kw_var_inputpassword(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputpassword], 0); }
void kw_var_inputposition(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputposition], 1); }
void kw_var_inputrestore(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputrestore], 0); }
void kw_var_inputtimeout(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputtimeout], 0); }
// field_begin copies this into the field, and field_layout goes by the copy, so a later change
// leaves an open field's wrapping alone.
void kw_var_inputwrap(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_inputwrap], 0); }

// Ties field_destroy to the kind, so a released field gives back its buffers, its cells and its
// place in the ring.
void fields_register() { obj_kind_register(OBJ_INPUTFIELD, "INPUTFIELD", field_destroy); }
