/*
 * Manages the life of a text state: defaults, copies for new owners, snapshots and their
 * restoring, font changes and release. The record is copied byte by byte, so each path must then
 * settle who holds the font and text references and who owns the link hotspots. Hotspots are
 * script variables named from the owner name and a number, which ties the name to the link count.
 */
#include "graphics/text_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/context.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"

namespace {

// While this is null, text_state_set_font returns without changing the state.
text_font_binder g_binder = nullptr;

void copy_name(char (&dst)[256], const char* src) {
    std::snprintf(dst, sizeof dst, "%s", src ? src : "");
}

}  // namespace

void text_state_init(script_context* ctx, text_state* ts, const char* owner_name) {
    std::memset(ts, 0, sizeof *ts);
    ts->resolution_x = ts->resolution_y = 96;
    if (ctx) {
        int32_t w = sysvar_int_value(ctx, SV_desktopsizex, 640), h = sysvar_int_value(ctx, SV_desktopsizey, 480);
        // 32-bit arithmetic as the stored values are; a wrap is well defined here.
        int32_t rx = static_cast<int32_t>((static_cast<uint32_t>(w) * 96u + 320u)) / 640;
        int32_t ry = static_cast<int32_t>((static_cast<uint32_t>(h) * 96u + 240u)) / 480;
        // The smaller axis serves both: 1920 x 1080 gives 288 and 216, so 216.
        ts->resolution_x = ts->resolution_y = std::min(rx, ry);
    }
    ts->draw = 1;
    ts->left = 1;
    ts->wrap = 1;
    ts->first_line = 1;
    ts->tab_size = 8;
    ts->kern_char = 126;
    ts->html_anti_font = 1;
    copy_name(ts->html_face, "Times New Roman");
    ts->html_font_size = 3;
    ts->box_width = ts->box_height = -1;
    copy_name(ts->owner_name, owner_name);
    ts->text_cell = value_cell{0, 0};
    ts->font_ref = 0;
}

void text_state_copy(text_state* dst, const text_state* src) {
    // Overwrites dst without releasing what it held, so a state in use must be released first, as
    // text_state_reset does.
    std::memcpy(dst, src, sizeof *dst);
    cell_addref(cell_ref(dst->font_ref));
    // Dropped without a release: the copied cell's reference still belongs to src.
    dst->text_cell = NIL_CELL;
    dst->box_width = dst->box_height = -1;
    dst->clip_region = 0;
    dst->first_line = 1;
    dst->cursor_x = dst->cursor_y = 0;
    dst->indent_set = 0;
    dst->parse_state.line_height_max = 0;
    // The template's link hotspots stay the template's: a copy owns none.
    dst->link_count = 0;
}

void text_state_reset(script_context* ctx, text_state* ts, const text_state* templ) {
    char kept[256];
    std::memcpy(kept, ts->owner_name, sizeof kept);
    // Must precede the copy, since the release needs the old references, owner name and link
    // count.
    text_state_release(ctx, ts);
    text_state_copy(ts, templ);
    if (kept[0]) std::memcpy(ts->owner_name, kept, sizeof kept);
}

void text_state_snapshot(text_state* save, const text_state* ts) {
    std::memcpy(save, ts, sizeof *save);
    cell_addref(cell_ref(save->font_ref));
    cell_addref(save->text_cell);
}

void text_state_set_font_binder(text_font_binder binder) { g_binder = binder; }

void text_state_set_font(image_object* image, text_state* ts, uint32_t font, bool add_ref) {
    font_object* record = g_binder ? g_binder(nullptr, font) : nullptr;
    if (!record) return;
    // Taken before the old font is released, so setting the same font again cannot drop its last
    // reference. Without add_ref the caller's own reference passes to the state.
    if (add_ref) cell_addref(cell_ref(font));
    uint32_t old = ts->font_ref;
    ts->font_ref = font;
    ts->font_record = record;
    cell_release(cell_ref(old));
    if (image) g_binder(image, font);
}

void text_state_restore(image_object* image, text_state* ts, text_state* save) {
    bool font_differs = ts->font_ref != save->font_ref;
    char kept_name[256];
    std::memcpy(kept_name, ts->owner_name, sizeof kept_name);
    int32_t kept_links = ts->link_count;
    if (save->link_count != 0) kept_links = 0;
    else ts->link_count = 0;
    // A null context leaves the hotspot variables in place.
    text_state_release(nullptr, ts);
    // Moves the snapshot's references into the state without adding any, so save must not be
    // released or restored again.
    std::memcpy(ts, save, sizeof *ts);
    if (font_differs) {
        uint32_t font = save->font_ref;
        ts->font_record = nullptr;
        ts->font_ref = 0;
        text_state_set_font(image, ts, font, false);
    }
    if (kept_links != 0) {
        // The kept hotspots are found by this name when they are released.
        std::memcpy(ts->owner_name, kept_name, sizeof kept_name);
        ts->link_count = kept_links;
    }
}

void text_state_release(script_context* ctx, text_state* ts) {
    uint32_t font = ts->font_ref;
    ts->font_ref = 0;
    cell_release(cell_ref(font));
    ts->font_record = nullptr;
    value_cell text = ts->text_cell;
    ts->text_cell = NIL_CELL;
    cell_release(text);
    if (ctx) {
        while (ts->link_count > 0) {
            char name[300];
            // Counts down: owner "pic" with 2 links removes pic_htmlhot2, then pic_htmlhot1.
            int len = std::snprintf(name, sizeof name, "%s_htmlhot%d", ts->owner_name, ts->link_count);
            ts->link_count--;
            value_cell s = text_cell(ctx, name, std::min(len, static_cast<int>(sizeof name) - 1));
            variable_remove(ctx, s);
            cell_release(s);
        }
    }
    ts->link_count = 0;
}
