/*
 * Resolves font names from script arguments into FONT objects kept in global variables, and sets
 * the font, gaps and shadow of the current image's text state. Loading and saving keywords go
 * through font_load_arg to font_load, which tries a variable before it reads a file. The gap
 * keyword and the font variables get the font in use from text_state_font, which falls back to the
 * default. Arguments lie at ctx->stack_top after arg_unframe, and arg_drop must follow the last
 * use of them.
 */
#include "present/fonts/font_keywords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/files/path_names.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "platform/text_codepage.h"
#include "present/fonts/font_files.h"
#include "present/fonts/winfont.h"

namespace {

// The text of a cell, NUL-terminated, at most size - 1 bytes.
std::string cell_text(script_context* ctx, value_cell c, int32_t size) {
    std::string s(static_cast<size_t>(size), '\0');
    int32_t n = cell_format(ctx, s.data(), c, size);
    s.resize(static_cast<size_t>(std::max(0, n)));
    return s;
}

// Keeps the low 32 bits of the value instead of clamping, so 4294967295 becomes -1.
int32_t arg_int(script_context* ctx, value_cell c) {
    int64_t v = cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

// The result points at the variable's own cell. While that variable holds a font, the file is not
// opened again, even if it has changed on disk.
value_cell* font_load(script_context* ctx, value_cell name, value_cell var_name) {
    if (cell_is_nil(var_name)) {
        if (cell_is_nil(name) || (name.lo == 0 && name.hi == 0)) return nullptr;
        if (font_of_cell(name)) return nullptr;  // handled by the callers, which hold the cell
        var_name = name;
    }
    // derived is owned here and has to be released on both ways out.
    value_cell derived = variable_name_from_path(ctx, var_name);
    if (value_cell* v = variable_find(ctx, derived); v && font_of_cell(*v)) {
        cell_release(derived);
        return v;
    }
    std::string text = cell_text(ctx, name, FILE_NAME_MAX);
    bool is_default = strcasecmp(text.c_str(), "default.qzf") == 0;
    value_cell file = file_open_default_ext(ctx, !is_default, "Font", text.c_str(), file_ext_font);
    uint32_t font = handle_is_null(file) ? NIL_HANDLE : font_read_file(file);
    file_close(file);
    value_cell* v = variable_global(ctx, derived);
    // A failed read stores nil, so the next call with this name tries the file again. Without a
    // variable to hold the font, its reference is released here, since the caller never sees it.
    if (v) cell_store(v, font == NIL_HANDLE ? NIL_CELL : cell_ref(font));
    else cell_release(cell_ref(font));
    cell_release(derived);
    return v;
}

namespace {

// font_load for a keyword argument: a FONT given directly is its own cell.
value_cell* font_load_arg(script_context* ctx, value_cell* arg, value_cell var_name) {
    // This cell may lie on the argument stack, so the result is good only until the caller's
    // arg_drop.
    if (cell_is_nil(var_name) && font_of_cell(*arg)) return arg;
    return font_load(ctx, *arg, var_name);
}

}  // namespace

void text_state_default_font(script_context* ctx, text_state* ts) {
    if (ts->font_record) return;
    value_cell file = text_cell(ctx, "default.qzf", 11);
    value_cell var = text_cell(ctx, "defaultfont", 11);
    value_cell* v = font_load(ctx, file, var);
    if (v && !font_of_cell(*v)) {
        // No "default.qzf" anywhere: the font built into the program.
        uint32_t size = 0;
        const uint8_t* bytes = font_builtin_bytes(&size);
        uint32_t h = bytes ? font_read_raw_bytes(bytes, size) : NIL_HANDLE;
        if (h != NIL_HANDLE) cell_store(v, cell_ref(h));
    }
    if (v && font_of_cell(*v)) text_state_set_font(image_current_if_any(ctx), ts, v->hi, true);
    cell_release(file);
    cell_release(var);
}

font_object* text_state_font(script_context* ctx, text_state* ts) {
    // The record is looked up afresh from the handle, because the font may have been freed since
    // the last call; a dead handle gives null and leads to the default font.
    ts->font_record = font_of(ts->font_ref);
    if (!ts->font_record) {
        text_state_default_font(ctx, ts);
        ts->font_record = font_of(ts->font_ref);
    }
    return ts->font_record;
}

void kw_font(script_context* ctx) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (!im) {
        arg_drop(ctx, n);
        return;
    }
    value_cell* v = n > 0 ? font_load_arg(ctx, &ctx->stack_top[0], NIL_CELL) : nullptr;
    if (v) {
        // A name that was looked up but gave no font leaves the current one in place. A missing,
        // nil or zero argument takes the other branch.
        if (font_of_cell(*v)) text_state_set_font(im, &im->text, v->hi, true);
    } else {
        // The state lets go of the font before its reference is released, so it never points at a
        // destroyed record. text_state_default_font would return at once if font_record were still
        // set.
        uint32_t old = im->text.font_ref;
        im->text.font_ref = NIL_HANDLE;
        im->text.font_record = nullptr;
        cell_release(cell_ref(old));
        text_state_default_font(ctx, &im->text);
    }
    arg_drop(ctx, n);
}

void kw_fontload(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) font_load_arg(ctx, &ctx->stack_top[0], n > 1 ? ctx->stack_top[1] : NIL_CELL);
    arg_drop(ctx, n);
}

void kw_fontfree(script_context* ctx) { variable_free_args(ctx, OBJ_FONT); }

namespace {

void save_fonts(script_context* ctx, bool compressed) {
    int32_t n = arg_unframe(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_FONT, &n);
    for (int32_t i = 0; i < n; i++) {
        value_cell* v = font_load_arg(ctx, &ctx->stack_top[i], NIL_CELL);
        font_object* f = v ? font_of_cell(*v) : nullptr;
        if (!f) continue;
        std::string name = cell_text(ctx, ctx->stack_top[i], 1020);
        if (!file_get_extension(name.c_str())) name += ".lmf";
        // Both writers take the cells as they stand, so the glyphs have to be rendered before
        // either runs.
        font_render_all(f);
        if (compressed) {
            font_write_gzip(ctx, name.c_str(), f);
        } else {
            value_cell file = file_create(ctx, name.c_str());
            font_write_raw(file, f);
            file_close(file);
        }
    }
    arg_drop(ctx, n);
}

}  // namespace

void kw_fontsave(script_context* ctx) { save_fonts(ctx, false); }
void kw_fontsavecompressed(script_context* ctx) { save_fonts(ctx, true); }

void kw_fontgaps(script_context* ctx) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    font_object* f = im ? text_state_font(ctx, &im->text) : nullptr;
    if (f) {
        // Omitted arguments return to the gaps saved by font_setup, not to an earlier setting.
        // With saved gaps 1, 8 and 2, the single argument 3 gives 3, 8 and 2. The font record
        // itself changes, so other images using this font are affected too.
        f->gap_char = f->saved_gap_char;
        f->gap_space = f->saved_gap_space;
        f->gap_line = f->saved_gap_line;
        int32_t* gaps[3] = {&f->gap_char, &f->gap_space, &f->gap_line};
        for (int32_t i = 0; i < n && i < 3; i++) *gaps[i] = arg_int(ctx, ctx->stack_top[i]);
    }
    arg_drop(ctx, n);
}

void kw_fontshadow(script_context* ctx) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (!im) {
        arg_drop(ctx, n);
        return;
    }
    text_state& t = im->text;
    // The offsets restart from zero on each call, while shadow_pos keeps its value when no
    // argument is given. A single offset serves both axes.
    t.shadow_dx = t.shadow_dy = 0;
    if (n > 0) t.shadow_pos = arg_int(ctx, ctx->stack_top[0]);
    if (n > 1) t.shadow_dx = t.shadow_dy = arg_int(ctx, ctx->stack_top[1]);
    if (n > 2) t.shadow_dy = arg_int(ctx, ctx->stack_top[2]);
    arg_drop(ctx, n);
    int64_t dx = t.shadow_dx, d = -int64_t{t.shadow_dy};
    // Position 0 is replaced by one worked out from the signs. Position 1 lies along positive y, 3
    // negative x, 5 negative y and 7 positive x, with the even ones between. Offsets 3 and -2 make
    // dx 3 and d 2, hence position 6.
    if (t.shadow_pos == 0 && !(dx == 0 && d == 0)) {
        if (dx > 0) t.shadow_pos = d > 0 ? 6 : d == 0 ? 7 : 8;
        else if (dx < 0) t.shadow_pos = d > 0 ? 4 : d == 0 ? 3 : 2;
        else t.shadow_pos = d > 0 ? 5 : 1;
    }
    // From here the offsets are magnitudes and the position alone gives the direction, so signs
    // passed with an explicit position are dropped. INT32_MIN is capped at INT32_MAX.
    t.shadow_dx = static_cast<int32_t>(std::min<int64_t>(dx < 0 ? -dx : dx, INT32_MAX));
    t.shadow_dy = static_cast<int32_t>(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
    int32_t p = t.shadow_pos;
    // Position 6 gives sx 1 and sy -1, which turns magnitudes 3 and 2 back into 3 and -2.
    // Positions outside 1 to 8 give no displacement.
    int32_t sx = p > 5 && p <= 8 ? 1 : p >= 2 && p <= 4 ? -1 : 0;
    int32_t sy = p == 1 || p == 2 || p == 8 ? 1 : p >= 4 && p <= 6 ? -1 : 0;
    t.shadow_x = sx * t.shadow_dx;
    t.shadow_y = sy * t.shadow_dy;
}

namespace {

struct family_list {
    std::string text;
    bool details;
};

// Each word carries a leading space because it is appended straight to the family name. Regular
// weight, 400, adds nothing.
const char* weight_word(int32_t weight) {
    switch (weight) {
    case 100: return " Thin";
    case 200: return " ExtraLight";
    case 300: return " Light";
    case 500: return " Medium";
    case 600: return " SemiBold";
    case 700: return " Bold";
    case 800: return " ExtraBold";
    case 900: return " Heavy";
    default: return "";
    }
}

// The list is kept within 1 MiB: a line that would pass it ends the list.
constexpr size_t FAMILY_LIST_MAX = size_t{1} << 20;

void add_face(const plat::SystemFontFace& face, void* user) {
    auto* list = static_cast<family_list*>(user);
    // On Windows a leading '@' marks the vertical-writing variant of a font, which is left out of
    // the list.
    if (face.family[0] == '@') return;
    std::string line = plat::utf8_to_cp1252(face.family);
    if (list->details) {
        if (face.italic) line += " Italic";
        line += weight_word(face.weight);
    }
    line += "\r\n";
    if (list->text.size() + line.size() <= FAMILY_LIST_MAX) list->text += line;
}

}  // namespace

void kw_fontfamilylist(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    family_list list{{}, n > 0};
    std::string family = n > 0 ? plat::cp1252_to_utf8(cell_text(ctx, ctx->stack_top[0], 1024)) : std::string();
    arg_drop(ctx, n);
    plat::system_font_list(n > 0 ? family.c_str() : nullptr, add_face, &list);
    vm_push(ctx, text_cell(ctx, list.text.data(), static_cast<int64_t>(list.text.size())));
}

namespace {

// A font variable: with no argument the value is pushed, else the first argument is
// stored; with no font, 0 is pushed and nothing is stored.
template <class Get, class Set>
void font_var(script_context* ctx, Get get, Set set) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    // This may load the default font, so even reading a font variable can create one.
    font_object* f = im ? text_state_font(ctx, &im->text) : nullptr;
    if (n == 0) {
        vm_push_int(ctx, f ? get(f) : 0);
        return;
    }
    if (f) set(f, arg_int(ctx, ctx->stack_top[0]));
    arg_drop(ctx, n);
}

// With settable false an argument is consumed and ignored. Setting a gap leaves the saved gaps
// alone, so kw_fontgaps can still bring them back.
void font_field_var(script_context* ctx, int32_t font_header::*field, bool settable) {
    font_var(ctx, [field](font_object* f) { return int64_t{f->*field}; },
             [field, settable](font_object* f, int32_t v) {
                 if (settable) f->*field = v;
             });
}

void shadow_var(script_context* ctx, int32_t text_state::*field) {
    image_object* im = image_get_current(ctx);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, im ? im->text.*field : 0);
        return;
    }
    if (im) im->text.*field = arg_int(ctx, ctx->stack_top[0]);
    arg_drop(ctx, n);
}

}  // namespace

// The font's own handle word identifies it; no memory address is shown to scripts.
void kw_var_fontaddress(script_context* ctx) {
    font_var(ctx, [](font_object* f) { return int64_t{f->self_ref}; }, [](font_object*, int32_t) {});
}
void kw_var_fontgapchar(script_context* ctx) { font_field_var(ctx, &font_header::gap_char, true); }
void kw_var_fontgapline(script_context* ctx) { font_field_var(ctx, &font_header::gap_line, true); }
void kw_var_fontgapspace(script_context* ctx) { font_field_var(ctx, &font_header::gap_space, true); }
void kw_var_fontname(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_fontname], 0); }
void kw_var_fontoffsetleft(script_context* ctx) { arg_discard_push_zero(ctx); }
void kw_var_fontscanwidth(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_fontscanwidth], 0); }
void kw_var_fontshadowpos(script_context* ctx) { shadow_var(ctx, &text_state::shadow_pos); }
void kw_var_fontshadowx(script_context* ctx) { shadow_var(ctx, &text_state::shadow_dx); }
void kw_var_fontshadowy(script_context* ctx) { shadow_var(ctx, &text_state::shadow_dy); }
// The cell sizes are read-only because row_bytes, cell_bytes and glyph_bytes are derived from them
// in font_setup.
void kw_var_fontsizex(script_context* ctx) { font_field_var(ctx, &font_header::cell_width, false); }
void kw_var_fontsizey(script_context* ctx) { font_field_var(ctx, &font_header::cell_height, false); }
