/*
 * Lets scripts read and set fields of the current image's text state. Every handler names a field
 * and passes it through flag_var, int_var or align_var, or directly for the kerning character, to
 * text_var. That one function handles the argument stack, so the handlers differ just in how a
 * value is read and stored.
 */
#include "graphics/text_state_vars.h"

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "graphics/image_object.h"

namespace {

int32_t arg_int32(script_context* ctx, value_cell c) {
    // Integer cells skip the general conversion. Either way the low 32 bits are kept, so
    // 4294967297 becomes 1.
    int64_t v = cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Reads or sets a field; `set` stores the value given.
template <class Get, class Set>
void text_var(script_context* ctx, Get get, Set set) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    // No arguments means a read, which must push a result even without a current image; it is then
    // 0.
    if (n == 0) {
        vm_push_int(ctx, im ? get(im->text) : 0);
        return;
    }
    // Just the first argument is used. It is converted even when there is no image to store it in,
    // and all n are dropped afterwards to keep the stack balanced.
    int32_t v = arg_int32(ctx, ctx->stack_top[0]);
    if (im) set(im->text, v);
    arg_drop(ctx, n);
}

// Any non-zero value is stored as 1, so setting 5 reads back as 1.
void flag_var(script_context* ctx, uint8_t text_state::*field) {
    text_var(ctx, [field](const text_state& t) { return int64_t{t.*field}; },
             [field](text_state& t, int32_t v) { t.*field = v != 0 ? 1 : 0; });
}

// Keeps the 32-bit value unchanged, zero and negatives included.
void int_var(script_context* ctx, int32_t text_state::*field) {
    text_var(ctx, [field](const text_state& t) { return int64_t{t.*field}; },
             [field](text_state& t, int32_t v) { t.*field = v; });
}

// One of the four alignments: setting it clears the other three.
void align_var(script_context* ctx, uint8_t text_state::*field) {
    text_var(ctx, [field](const text_state& t) { return int64_t{t.*field}; },
             [field](text_state& t, int32_t v) {
                 // Clearing comes before the store below, or it would wipe the flag being set.
                 // With left on, setting center to 1 leaves just center; setting center to 0 then
                 // leaves no alignment on.
                 if (v != 0) t.center = t.left = t.right = t.justified = 0;
                 t.*field = v != 0 ? 1 : 0;
             });
}

}  // namespace

void kw_var_textcenter(script_context* ctx) { align_var(ctx, &text_state::center); }
void kw_var_textclip(script_context* ctx) { flag_var(ctx, &text_state::clip); }
void kw_var_textcolorcodes(script_context* ctx) { flag_var(ctx, &text_state::color_codes); }
void kw_var_textdraw(script_context* ctx) { flag_var(ctx, &text_state::draw); }
void kw_var_textdrawback(script_context* ctx) { flag_var(ctx, &text_state::draw_back); }
void kw_var_textfontcodes(script_context* ctx) { flag_var(ctx, &text_state::font_codes); }
// Independent of the rtf flag: setting one does not clear the other.
void kw_var_texthtml(script_context* ctx) { flag_var(ctx, &text_state::html); }
void kw_var_texthtmlantifont(script_context* ctx) { flag_var(ctx, &text_state::html_anti_font); }
void kw_var_texthtmltabs(script_context* ctx) { flag_var(ctx, &text_state::html_tabs); }
void kw_var_texthtmlwinfont(script_context* ctx) { flag_var(ctx, &text_state::html_win_font); }
void kw_var_textindent(script_context* ctx) { flag_var(ctx, &text_state::indent); }
void kw_var_textjustified(script_context* ctx) { align_var(ctx, &text_state::justified); }
void kw_var_textleft(script_context* ctx) { align_var(ctx, &text_state::left); }
void kw_var_textmonospace(script_context* ctx) { flag_var(ctx, &text_state::monospace); }
void kw_var_textposx(script_context* ctx) { int_var(ctx, &text_state::cursor_x); }
void kw_var_textposy(script_context* ctx) { int_var(ctx, &text_state::cursor_y); }
void kw_var_textquick(script_context* ctx) { flag_var(ctx, &text_state::quick); }
void kw_var_textright(script_context* ctx) { align_var(ctx, &text_state::right); }
void kw_var_textrtf(script_context* ctx) { flag_var(ctx, &text_state::rtf); }
void kw_var_textscroll(script_context* ctx) { flag_var(ctx, &text_state::scroll); }
void kw_var_textshadowfilter(script_context* ctx) { int_var(ctx, &text_state::shadow_filter); }
void kw_var_texttabsize(script_context* ctx) { int_var(ctx, &text_state::tab_size); }
void kw_var_textwrap(script_context* ctx) { flag_var(ctx, &text_state::wrap); }
void kw_var_textwrappunct(script_context* ctx) { flag_var(ctx, &text_state::wrap_punct); }

void kw_var_textkern(script_context* ctx) {
    // Setting 1 picks 126, the default from text_state_init, and reads back as 126; other values,
    // 0 included, are stored as they are.
    text_var(ctx, [](const text_state& t) { return int64_t{t.kern_char}; },
             [](text_state& t, int32_t v) { t.kern_char = v == 1 ? 126 : v; });
}
