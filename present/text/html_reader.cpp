/*
 * Turns HTML or plain text into a stream of character and layout codes, and carries out the tags
 * on the way. The caller reads through rich_next_code, which first empties a small stack of pushed
 * codes and then takes html_step's results. Tags change the text state (colour, face, size, style
 * flags), and a font is then picked for it from global variables that serve as a cache. Saved font
 * values, list counters, blank handling and the open link live in the text state's rich part, so
 * they last from one call to the next. With the draw flag set, links gather the boxes of their
 * content and become hotspots when a box lies too far off or the link closes.
 */
#include "present/text/html_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/array_keywords.h"
#include "engine/context.h"
#include "engine/debugger.h"
#include "engine/errors.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "graphics/color_names.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "graphics/image_scale.h"
#include "present/fonts/font_object.h"
#include "present/fonts/winfont.h"
#include "engine/sysvar_ids.h"

namespace {

constexpr int32_t NAME_ROOM = 64;     // attribute names: 63 characters kept
constexpr int32_t VALUE_ROOM = 1024;  // attribute values: 1023 characters kept
// A longer tag name is skipped without effect.
constexpr int32_t TAG_LETTERS = 15;

bool is_space(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool is_alnum(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Bytes at the cursor, 0 past the end (or at a NUL byte, which ends the text).
uint8_t at(const rich_source& s, int32_t i) {
    // The 0 for positions outside the text lets callers look ahead without a length test of their
    // own.
    return i >= 0 && i < s.text.length ? s.text.bytes[i] : 0;
}

// The word must be given in lower case, as only the text's side is folded.
bool starts_nocase(const rich_source& s, int32_t i, const char* word) {
    for (int32_t k = 0; word[k]; k++)
        if (lower(at(s, i + k)) != static_cast<uint8_t>(word[k])) return false;
    return true;
}
bool starts(const rich_source& s, int32_t i, const char* word) {
    for (int32_t k = 0; word[k]; k++)
        if (at(s, i + k) != static_cast<uint8_t>(word[k])) return false;
    return true;
}

// The room must be at least 1, as the last byte is kept for the terminator.
void copy_cut(char* dst, size_t room, const char* src) {
    size_t n = std::min(std::strlen(src), room - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The values are indexes into TAG_NAMES, so both lists must keep the same order, and TAG_UL must
// stay last because it bounds the search.
enum tag_id { TAG_NONE, TAG_A, TAG_B, TAG_BODY, TAG_BR, TAG_FONT, TAG_HTML, TAG_I, TAG_IMG, TAG_LI, TAG_OL, TAG_P,
              TAG_TITLE, TAG_U, TAG_UL };
const char* const TAG_NAMES[] = {nullptr, "a", "b", "body", "br", "font", "html", "i", "img", "li", "ol", "p",
                                 "title", "u", "ul"};

int tag_lookup(const char* name) {
    for (int i = 1; i <= TAG_UL; i++)
        if (std::strcmp(TAG_NAMES[i], name) == 0) return i;
    return TAG_NONE;
}

// Reads one attribute at the cursor; false at ">" or the end.
bool read_attribute(rich_source& s, char (&name)[NAME_ROOM], char (&value)[VALUE_ROOM]) {
    int32_t& p = *s.pos;
    name[0] = value[0] = 0;
    while (is_space(at(s, p))) p++;
    if (p >= s.text.length || at(s, p) == '>' || at(s, p) == 0) return false;
    int32_t n = 0;
    while (is_alnum(at(s, p))) {
        if (n < NAME_ROOM - 1) name[n++] = static_cast<char>(lower(at(s, p)));
        p++;
    }
    name[n] = 0;
    if (n == 0) {
        // Not a name: step over the character so that the reading moves on.
        p++;
        // The empty name matches none of the callers' comparisons, so they simply go on.
        return true;
    }
    // The look for "=" uses a cursor of its own: if none follows, the reading position stays right
    // after the name, and the value is empty.
    int32_t q = p;
    while (is_space(at(s, q))) q++;
    if (at(s, q) != '=') return true;
    q++;
    while (is_space(at(s, q))) q++;
    p = q;
    int32_t v = 0;
    if (at(s, p) == '"') {
        p++;
        while (p < s.text.length && at(s, p) != '"' && at(s, p) != 0) {
            if (v < VALUE_ROOM - 1) value[v++] = static_cast<char>(at(s, p));
            p++;
        }
        if (at(s, p) == '"') p++;
    } else {
        // An unquoted value ends at a blank, a control byte, ">" or the end of the text, where
        // at() gives 0.
        while (at(s, p) > ' ' && at(s, p) != '>') {
            if (v < VALUE_ROOM - 1) value[v++] = static_cast<char>(at(s, p));
            p++;
        }
    }
    value[v] = 0;
    return true;
}

// Reading stops at the first character that is no digit: "12px" gives 12, "0x1F" gives 1 * 16 + 15
// = 31, and text without digits gives 0. The cap at every step keeps long numbers from
// overflowing: decimal ones stay at 2147483647, and hex ones stop at 0xFFFFFFFF, which becomes -1
// in 32 bits.
int32_t parse_int(const char* t) {
    while (*t == ' ') t++;
    bool neg = *t == '-';
    if (*t == '-' || *t == '+') t++;
    int64_t v = 0;
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        for (t += 2; *t; t++) {
            char c = static_cast<char>(lower(static_cast<uint8_t>(*t)));
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) break;
            v = std::min<int64_t>(v * 16 + d, 0xFFFFFFFFll);
        }
    } else {
        for (; *t >= '0' && *t <= '9'; t++) v = std::min<int64_t>(v * 10 + (*t - '0'), 0x7FFFFFFFll);
    }
    return static_cast<int32_t>(neg ? -v : v);
}

// Changing the face, size or style fields does not change the font in use, so code that alters
// them calls this afterwards. Colours are not part of the font and need no call.
void font_reselect(rich_source& s) {
    if (s.tags) html_select_font(s.ctx, s.ts, s.image);
}

// With "seen" cleared, blanks at the start of the new line are dropped instead of giving a space.
void line_break_flags(rich_text_state* rs) {
    rs->seen = rs->blank_pending = 0;
    rs->in_item = 0;
}

void html_reset(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    rs->blank_pending = rs->seen = 0;
    s.ts->back_colour = 0xFFFFFF;
    s.ts->colour = 0;
    copy_cut(s.ts->html_face, sizeof s.ts->html_face, "Times New Roman");
    // Size 4 stands for 14 points, by the table in html_select_font.
    s.ts->html_font_size = 4;
    s.ts->html_bold = s.ts->html_italic = s.ts->html_underline = 0;
    font_reselect(s);
}

// Only moves on to the next place: the caller has already written the values to restore into
// font_top, the free entry at the current depth.
void font_push(rich_text_state* rs) {
    if (rs->font_depth < RICH_FONT_STACK - 1) {
        rs->font_depth++;
        return;
    }
    // Full: the oldest saved values go, the others move down one place.
    std::memmove(&rs->font_stack[0], &rs->font_stack[1], sizeof(html_font_save) * (RICH_FONT_STACK - 1));
    std::memset(&rs->font_stack[RICH_FONT_STACK - 1], 0, sizeof(html_font_save));
}

// Only the values marked as saved are put back, so a font tag that set a colour leaves the size
// alone. The entry is zeroed afterwards because the next tag at this depth relies on its marks
// being off.
void font_pop(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    if (rs->font_depth <= 0) return;
    rs->font_depth--;
    html_font_save& e = rs->font_stack[rs->font_depth];
    if (e.colour_saved) s.ts->colour = e.colour;
    if (e.face_saved) copy_cut(s.ts->html_face, sizeof s.ts->html_face, e.face);
    if (e.size_saved) s.ts->html_font_size = e.size;
    std::memset(&e, 0, sizeof e);
    font_reselect(s);
}

html_font_save& font_top(rich_text_state* rs) { return rs->font_stack[std::clamp(rs->font_depth, 0, RICH_FONT_STACK - 1)]; }

// Serves both the closing "u" and the closing "a". Only links raise the count, so a closing "u"
// outside a link takes it from 0 to -1; it is put back to 0, and the underline ends.
void underline_end(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    rs->underline_nest--;
    if (rs->underline_nest <= 0) {
        rs->underline_nest = 0;
        if (s.ts->html_underline) {
            s.ts->html_underline = 0;
            font_reselect(s);
        }
    }
}

void tag_a_open(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    text_state* ts = s.ts;
    // Links do not nest: an "a" inside an open one is ignored, its closing tag too.
    if (rs->a_open > 0) return;
    char name[NAME_ROOM], value[VALUE_ROOM];
    while (read_attribute(s, name, value)) {
        // The target and its area are recorded only while drawing, so a pass that does not draw
        // makes no hotspots. Colour, underline and font change in both passes, which keeps the
        // measured widths equal to the drawn ones.
        if (std::strcmp(name, "href") != 0 || !s.draw) continue;
        copy_cut(rs->link_href, sizeof rs->link_href, value);
        // The area starts as a single point at the cursor, held within the 16-bit range, and grows
        // with the boxes added later.
        rs->link_area = rect16{static_cast<int16_t>(std::clamp(ts->cursor_x, -32768, 32767)),
                               static_cast<int16_t>(std::clamp(ts->cursor_y, -32768, 32767)),
                               static_cast<int16_t>(std::clamp(ts->cursor_x, -32768, 32767)),
                               static_cast<int16_t>(std::clamp(ts->cursor_y, -32768, 32767))};
        rs->area_pending = 0;
        rs->in_link = 1;
    }
    rs->a_open++;
    rs->underline_nest++;
    html_font_save& e = font_top(rs);
    // The colour is saved before the link colour replaces it; tag_a_close brings it back through
    // font_pop.
    e.colour_saved = 1;
    e.colour = ts->colour;
    ts->colour = rs->link_colour_set ? rs->link_colour : 0x0000FF;
    ts->html_underline = 1;
    font_push(rs);
    font_reselect(s);
}

void tag_a_close(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    if (rs->a_open <= 0) return;
    rs->a_open--;
    // This has to come before the lines below, which clear the target and the area the hotspot is
    // made from.
    if (rs->in_link && s.draw) html_make_link_hotspot(s.ctx, s.image, s.ts);
    rs->in_link = 0;
    rs->link_href[0] = 0;
    rs->link_area = rect16{0, 0, 0, 0};
    rs->area_pending = 0;
    underline_end(s);
    font_pop(s);
}

void tag_font_open(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    text_state* ts = s.ts;
    html_font_save& e = font_top(rs);
    char name[NAME_ROOM], value[VALUE_ROOM];
    while (read_attribute(s, name, value)) {
        if (std::strcmp(name, "color") == 0) {
            // Only the first value is saved: when an attribute is given twice, the closing tag
            // must bring back the value from before the tag, not the one set by the first
            // attribute.
            if (!e.colour_saved) e.colour = ts->colour;
            e.colour_saved = 1;
            ts->colour = html_parse_color(value);
        } else if (std::strcmp(name, "face") == 0) {
            // The saved face has room for 95 characters; a longer one is cut there.
            if (!e.face_saved) copy_cut(e.face, sizeof e.face, ts->html_face);
            e.face_saved = 1;
            copy_cut(ts->html_face, sizeof ts->html_face, value);
        } else if (std::strcmp(name, "size") == 0) {
            if (!e.size_saved) e.size = ts->html_font_size;
            e.size_saved = 1;
            ts->html_font_size = parse_int(value);
        }
    }
    // The push happens even when no attribute was used, so that the closing tag has an entry of
    // its own to take.
    font_push(rs);
    font_reselect(s);
}

void tag_body(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    // The defaults go in first, so the attributes read below override them.
    html_reset(s);
    char name[NAME_ROOM], value[VALUE_ROOM];
    bool changed = false;
    while (read_attribute(s, name, value)) {
        if (std::strcmp(name, "link") == 0) {
            rs->link_colour = html_parse_color(value);
            rs->link_colour_set = 1;
        } else if (std::strcmp(name, "text") == 0) {
            s.ts->colour = html_parse_color(value);
            changed = true;
        } else if (std::strcmp(name, "bgcolor") == 0) {
            s.ts->back_colour = html_parse_color(value);
        }
    }
    (void)changed;
}

void tag_img(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    text_state* ts = s.ts;
    char name[NAME_ROOM], value[VALUE_ROOM], src[VALUE_ROOM] = "";
    int32_t width = 0, height = 0, hspace = 0, vspace = 0;
    while (read_attribute(s, name, value)) {
        int32_t v = parse_int(value);
        if (std::strcmp(name, "src") == 0) copy_cut(src, sizeof src, value);
        else if (std::strcmp(name, "width") == 0 && v > 0) width = v;
        else if (std::strcmp(name, "height") == 0 && v > 0) height = v;
        else if (std::strcmp(name, "hspace") == 0 && v > 0) hspace = v;
        else if (std::strcmp(name, "vspace") == 0 && v > 0) vspace = v;
    }
    if (!src[0] || !s.ctx) return;
    vm_push(s.ctx, text_cell(s.ctx, src, static_cast<int64_t>(std::strlen(src))));
    // The source text goes in through the stack, as a keyword argument would, and the handle that
    // comes back holds a reference that must be released on each way out.
    uint32_t handle = image_arg_take(s.ctx);
    image_object* im = image_of(handle);
    if (!im || !im->dc) {
        cell_release(cell_ref(handle));
        return;
    }
    const int32_t iw = im->dc->width, ih = im->dc->height;
    if (width <= 0) width = iw;
    if (height <= 0) height = ih;
    width = std::min(width, 32767);
    height = std::min(height, 32767);
    // The line height is raised first because the picture stands on the bottom of the line. With
    // the cursor at 10,20, a line height of 16, a picture of 40 by 30 and hspace 5, the line grows
    // to 30, the box runs from 15,20 to 54,49, and the cursor moves on to 10 + 40 + 2 * 5 = 60.
    s.ps->line_height_max = std::max(s.ps->line_height_max, height);
    int64_t left = int64_t{ts->cursor_x} + hspace, right = left + width - 1;
    int64_t bottom = int64_t{ts->cursor_y} + s.ps->line_height_max + vspace - 1, top = bottom - height + 1;
    auto c16 = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };
    rect16 box{c16(left), c16(top), c16(right), c16(bottom)};
    // The box joins the link's area before any painting, so a picture inside a link can be clicked
    // like its words.
    if (rs->in_link) html_add_link_area(s.ctx, s.image, ts, box);
    if (s.draw && s.image) {
        paint_dirty_rect_hook(s.ctx, box.left, box.top, box.right, box.bottom, true);
        if (width == iw && height == ih)
            image_put_onto(s.ctx, im, s.image, box.left, box.top, &ts->clip_rect);
        else
            image_put_scaled_onto(s.ctx, im, s.image, box.left, box.top, box.right, box.bottom, &ts->clip_rect);
    }
    ts->cursor_x = static_cast<int32_t>(std::clamp<int64_t>(int64_t{ts->cursor_x} + width + 2 * int64_t{hspace},
                                                            -0x7FFFFFFF, 0x7FFFFFFF));
    cell_release(cell_ref(handle));
}

// The list level the item counters of the current nesting live in.
html_list_level& list_level(rich_text_state* rs) {
    // Depth 0 has a level too, which counts items that stand outside any list.
    return rs->list_levels[std::clamp(rs->list_depth, 0, RICH_LIST_LEVELS - 1)];
}

int32_t tag_li(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    // Pushed codes come out last in, first out, so the tab goes in before the number or bullet in
    // order to follow it: the reader gets "1", "." and then the tab.
    rich_push_code(rs, TEXT_HTML_TAB);
    html_list_level& lv = list_level(rs);
    if (lv.counter < 0x7FFFFFFF) lv.counter++;
    if (lv.ordered) {
        char number[16];
        std::snprintf(number, sizeof number, "%d.", lv.counter);
        rich_push_text(rs, number);
    } else {
        rich_push_code(rs, HTML_BULLET);
    }
    rs->in_item = 1;
    // At the start of a line the marker begins at once. Otherwise a line break is given first, and
    // the marker waits in the pushed codes for the next calls of rich_next_code.
    if (s.ps->line_start) return rich_next_code(s);
    rs->seen = rs->blank_pending = 0;
    return TEXT_NEWLINE;
}

// Acts on a tag whose name was read; returns a code to give, or -1 for none.
int32_t act_on_tag(rich_source& s, int tag, bool closing) {
    rich_text_state* rs = &s.ts->rich;
    text_state* ts = s.ts;
    switch (tag) {
    case TAG_A:
        if (closing) tag_a_close(s);
        else tag_a_open(s);
        return -1;
    case TAG_B:
    case TAG_I: {
        uint8_t& flag = tag == TAG_B ? ts->html_bold : ts->html_italic;
        // These styles do not nest: a second "b" inside a bold part changes nothing, and a single
        // closing tag ends it.
        if (flag != (closing ? 1 : 0)) return -1;
        flag = closing ? 0 : 1;
        font_reselect(s);
        return -1;
    }
    case TAG_BODY:
        if (!closing) tag_body(s);
        return -1;
    case TAG_BR:
    case TAG_P:
        // Opening and closing forms act alike, so a paragraph's closing tag breaks the line as
        // well.
        line_break_flags(rs);
        return TEXT_NEWLINE;
    case TAG_FONT:
        if (closing) font_pop(s);
        else tag_font_open(s);
        return -1;
    case TAG_HTML:
        if (!closing) html_reset(s);
        return -1;
    case TAG_IMG:
        if (!closing) tag_img(s);
        return -1;
    case TAG_LI:
        return closing ? -1 : tag_li(s);
    case TAG_OL:
    case TAG_UL:
        if (closing) {
            if (rs->list_depth > 0) rs->list_depth--;
        } else {
            // Nesting deeper than the levels keeps counting; the deepest level is shared.
            if (rs->list_depth < 0x7FFFFFFF) rs->list_depth++;
            html_list_level& lv = list_level(rs);
            lv.ordered = tag == TAG_OL;
            // The count restarts for the list just opened. The enclosing list has its own level,
            // so its numbers go on where they stopped once this one closes.
            lv.counter = 0;
        }
        line_break_flags(rs);
        return TEXT_NEWLINE;
    case TAG_TITLE:
        // Tags inside the title still act; html_next_token drops just the codes produced there.
        rs->in_title = closing ? 0 : 1;
        return -1;
    case TAG_U:
        if (closing) {
            underline_end(s);
        } else if (!ts->html_underline) {
            ts->html_underline = 1;
            font_reselect(s);
        }
        return -1;
    default:
        return -1;
    }
}

void skip_past_gt(rich_source& s) {
    int32_t& p = *s.pos;
    while (p < s.text.length && at(s, p) != '>' && at(s, p) != 0) p++;
    if (at(s, p) == '>') p++;
}

// One step of the reader: a code, or -1 to read on.
int32_t html_step(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    int32_t& p = *s.pos;
    uint8_t c = at(s, p);
    if (p >= s.text.length || c == 0) return TEXT_END;
    if (is_space(c) && !(c == '\t' && s.ts->html_tabs)) {
        if (rs->seen) rs->blank_pending = 1;
        p++;
        return -1;
    }
    // This space does not merge with others: a waiting blank is given first with the cursor left
    // in place, and the next step gives the space of the entity itself.
    if (c == '&' && starts_nocase(s, p, "&nbsp;")) {
        if (rs->blank_pending) {
            rs->blank_pending = rs->seen = 0;
            return ' ';
        }
        p += 6;
        return ' ';
    }
    // Comments are looked for before tags, since a tag would end at the first ">" inside the
    // comment. One that is never closed runs to the end of the text.
    if (c == '<' && starts(s, p, "<!--")) {
        int32_t q = p + 4;
        for (;; q++) {
            if (q >= s.text.length || at(s, q) == 0) {
                p = q;
                return -1;
            }
            if (starts(s, q, "-->")) {
                p = q + 3;
                return -1;
            }
            if (starts(s, q, "--!>")) {
                p = q + 4;
                return -1;
            }
        }
    }
    if (c == '<') {
        bool closing = at(s, p + 1) == '/';
        // A waiting blank goes out before an opening tag acts, so it keeps the look of the text
        // before it. Before a closing tag it goes on waiting: in "<u>word </u>next" the space
        // comes after the underline has ended.
        if (!closing && rs->blank_pending) {
            rs->blank_pending = rs->seen = 0;
            return ' ';
        }
        p += closing ? 2 : 1;
        char name[TAG_LETTERS + 2];
        int32_t n = 0;
        bool too_long = false;
        while (is_alnum(at(s, p))) {
            if (n < TAG_LETTERS) name[n++] = static_cast<char>(lower(at(s, p)));
            else too_long = true;
            p++;
        }
        name[n] = 0;
        int32_t code = -1;
        if (s.tags && !too_long && n > 0) code = act_on_tag(s, tag_lookup(name), closing);
        // This comes after the action, which reads the attributes from the cursor. Tags that are
        // unknown, switched off or too long are passed over by it as well.
        skip_past_gt(s);
        return code;
    }
    // A waiting blank has to go out first, so the entity is left for the next step. An "&" that
    // decodes to nothing is given below as an ordinary character.
    if (c == '&' && !rs->blank_pending) {
        int32_t code = html_entity_decode(s.text, s.pos);
        if (code > 0) {
            rs->seen = 1;
            return code;
        }
    }
    if (rs->blank_pending) {
        rs->blank_pending = rs->seen = 0;
        return ' ';
    }
    p++;
    rs->seen = 1;
    return c;
}

// The link hotspot's action: the href's words, calls made into labelled arrays.
struct href_words {
    static constexpr int32_t MAX = 64;
    value_cell cells[MAX];
    int32_t n = 0;
};

bool href_separator(char c) { return c == ' ' || c == ',' || c == ')'; }

// The values are pushed from last to first, so the first ends up nearest the top, with the label
// above it. Each push uses up a reference, hence the extra one taken here: the caller keeps its
// own and still has to release them. The reference to the result passes to the caller, and nil
// comes back if the keyword left nothing.
value_cell labelled_array(script_context* ctx, const char* label, const value_cell* values, int32_t n) {
    int32_t depth = vm_depth(ctx);
    vm_push_marker(ctx);
    for (int32_t i = n - 1; i >= 0; i--) {
        cell_addref(values[i]);
        vm_push(ctx, values[i]);
    }
    vm_push(ctx, text_cell(ctx, label, static_cast<int64_t>(std::strlen(label))));
    kw_arraylabel(ctx);
    value_cell result = NIL_CELL;
    if (vm_depth(ctx) > depth) {
        result = ctx->stack_top[0];
        ctx->stack_top++;
    }
    return result;
}

// Reads words from the href at *i up to the end or an unmatched ")"; a word directly
// followed by ":(" becomes a call: an array labelled with the word's lower-cased name
// that holds the words inside the parentheses.
void read_words(script_context* ctx, const char* href, size_t* i, href_words& out, int32_t nest) {
    const size_t len = std::strlen(href);
    while (*i < len) {
        while (*i < len && (href[*i] == ' ' || href[*i] == ',')) (*i)++;
        if (*i >= len) return;
        if (href[*i] == ')') {
            if (nest > 0) return;
            (*i)++;
            continue;
        }
        size_t start = *i;
        while (*i < len && !href_separator(href[*i]) && !(href[*i] == ':' && href[*i + 1] == '(')) (*i)++;
        std::string word(href + start, std::min<size_t>(*i - start, 1024));
        if (*i + 1 < len && href[*i] == ':' && href[*i + 1] == '(') {
            *i += 2;
            href_words inner;
            // The limit of 32 bounds the depth of the recursion, as every level keeps a full word
            // list on the native stack.
            if (nest < 32) read_words(ctx, href, i, inner, nest + 1);
            if (*i < len && href[*i] == ')') (*i)++;
            for (char& ch : word) ch = static_cast<char>(lower(static_cast<uint8_t>(ch)));
            value_cell arr = labelled_array(ctx, word.c_str(), inner.cells, inner.n);
            for (int32_t k = 0; k < inner.n; k++) cell_release(inner.cells[k]);
            if (out.n < href_words::MAX) out.cells[out.n++] = arr;
            else cell_release(arr);
        } else if (out.n < href_words::MAX) {
            out.cells[out.n++] = text_cell(ctx, word.data(), static_cast<int64_t>(word.size()));
        }
    }
}

bool starts_with_nocase(const char* text, const char* word) {
    for (; *word; word++, text++)
        if (lower(static_cast<uint8_t>(*text)) != static_cast<uint8_t>(*word)) return false;
    return true;
}

// The handler of the hotspot keyword, once the hotspots are built.
keyword_handler rich_hotspot_maker() {
    uint32_t h = string_lookup("hotspot", 7, OBJ_STRING);
    object_slot* s = h ? obj_live_slot(h & CELL_INDEX_MASK) : nullptr;
    // A null result means that no hotspot can be made yet, and the caller then leaves the link as
    // plain coloured text.
    if (!s || !s->handler || s->handler == keyword_unbuilt) return nullptr;
    return s->handler;
}

// A text state without an owner name gets one of its own, so that the link hotspots of
// two images never share names.
void rich_own_link_names(text_state* ts, image_object* image) {
    static uint32_t counter = 0;
    if (image) std::snprintf(ts->owner_name, sizeof ts->owner_name, "_image%u", image->handle);
    else std::snprintf(ts->owner_name, sizeof ts->owner_name, "_text%u", ++counter);
}

// With the Debug window on, a link's area is outlined in green.
void rich_debug_outline(script_context* ctx, image_object* image, const rect16& a) {
    if (!image || sysvar_int_value(ctx, SV_debug, 0) == 0) return;
    draw_box_outline(ctx, image, a.left, a.top, a.right, a.bottom, 1, 0x00FF00, true, true);
}

value_cell word_cell(const char* w) {
    return cell_ref(string_intern(w, static_cast<int32_t>(std::strlen(w)), OBJ_STRING));
}

}  // namespace

// Three fields outlive the reset. One of them, links_base, is the offset added to every hotspot
// number, so losing it would change the names under which hotspots are made. Zeroing the rest also
// empties the pushed codes and closes open links, lists and saved fonts.
void rich_state_reset(rich_text_state* rs) {
    uint64_t kept_hash = rs->links_text_hash;
    int32_t kept_base = rs->links_base;
    uint8_t kept_begun = rs->html_begun;
    std::memset(rs, 0, sizeof *rs);
    rs->html_begun = kept_begun;
    rs->links_text_hash = kept_hash;
    rs->links_base = kept_base;
    rs->first_line_due = 1;
}

void rich_push_code(rich_text_state* rs, int32_t code) {
    // Codes that find no room are dropped without a sign to the caller.
    if (rs->push_count < 0 || rs->push_count >= RICH_PUSH_ROOM) return;
    rs->push[rs->push_count++] = code;
}

void rich_push_text(rich_text_state* rs, const char* text) {
    // Pushed from the end backwards, so that the text comes out in reading order.
    for (size_t i = std::strlen(text); i > 0; i--) rich_push_code(rs, static_cast<uint8_t>(text[i - 1]));
}

int32_t rich_next_code(rich_source& src) {
    rich_text_state* rs = &src.ts->rich;
    while (rs->push_count > 0) {
        int32_t code = rs->push[--rs->push_count];
        if (code != 0) return code;
    }
    return html_next_token(src);
}

int32_t html_next_token(rich_source& s) {
    int32_t& p = *s.pos;
    if (!s.ts->html) {
        while (p < s.text.length) {
            uint8_t b = s.text.bytes[p];
            if (b == 0) return TEXT_END;
            p++;
            // Dropping the carriage return makes "\r\n" count as one line end.
            if (b != '\r') return b;
        }
        return TEXT_END;
    }
    for (;;) {
        int32_t code = html_step(s);
        // The end is tested before the title check, so a title that is never closed still ends the
        // text instead of looping.
        if (code == TEXT_END) return TEXT_END;
        if (code < 0) continue;
        if (s.ts->rich.in_title) continue;
        return code;
    }
}

int32_t html_item_tab(text_state* ts, int32_t x) {
    const rich_text_state& rs = ts->rich;
    // Gives the width that brings the text after the marker to the item's indent: with an indent
    // of 48 and x at 40 the tab is 8 wide. Past the indent it gives 0.
    if (rs.in_item && rs.item_indent != 0 && rs.item_indent >= x) return rs.item_indent - x;
    return 0;
}

// Each list level moves the line start by half an inch. At 96 dots an inch and depth 1, x = 0
// becomes 48; for an item, 48 is kept as the indent of its text, and the marker starts a quarter
// inch before it, at 24. The stored indent is what html_item_tab measures against, so this must
// run before the item's tab is laid out.
int32_t html_line_indent(text_state* ts, int32_t x) {
    rich_text_state& rs = ts->rich;
    if (!ts->html || !ts->parse_state.line_start) return x;
    const int64_t d = ts->resolution_x > 0 ? ts->resolution_x : 96;
    const int64_t n = std::clamp(rs.list_depth, 0, RICH_LIST_LEVELS - 1);
    int64_t nx = std::clamp<int64_t>(x + d * n / 2, -0x3FFFFFFF, 0x3FFFFFFF);
    rs.item_indent = 0;
    if (rs.in_item && n > 0) {
        rs.item_indent = static_cast<int32_t>(nx);
        return static_cast<int32_t>(nx - d / 4);
    }
    return static_cast<int32_t>(nx);
}

void html_add_link_area(script_context* ctx, image_object* image, text_state* ts, const rect16& box) {
    rich_text_state& rs = ts->rich;
    if (!rs.in_link) return;
    const rect16& a = rs.link_area;
    // The squared distance between the two boxes (0 when they touch or overlap).
    int64_t dx = std::max<int64_t>({0, int64_t{a.left} - box.right, int64_t{box.left} - a.right});
    int64_t dy = std::max<int64_t>({0, int64_t{a.top} - box.bottom, int64_t{box.top} - a.bottom});
    // A gap of up to 5 pixels in one direction still joins (25), while 6 starts a new area (36).
    // So words side by side share one hotspot, and a part further off gets its own. For the first
    // box no area is pending, so the call makes nothing and the starting point is simply replaced.
    if (dx * dx + dy * dy > 32) {
        html_make_link_hotspot(ctx, image, ts);
        rs.link_area = box;
    }
    rs.area_pending = 1;
    rs.link_area = rect16{std::min(rs.link_area.left, box.left), std::min(rs.link_area.top, box.top),
                          std::max(rs.link_area.right, box.right), std::max(rs.link_area.bottom, box.bottom)};
}

void html_make_link_hotspot(script_context* ctx, image_object* image, text_state* ts) {
    rich_text_state& rs = ts->rich;
    if (!rs.area_pending || !ctx) return;
    // Cleared at once, so a second call without new boxes makes nothing.
    rs.area_pending = 0;
    // Areas are numbered within the text; laying the same text out again redefines
    // its hotspots instead of adding a second set.
    int32_t number = rs.links_base + (++rs.link_areas);
    if (number <= 0) return;
    keyword_handler maker = rich_hotspot_maker();
    if (!maker) return;
    ts->link_count = std::max(ts->link_count, number);
    if (ts->owner_name[0] == 0) rich_own_link_names(ts, image);
    char name[300];
    int len = std::snprintf(name, sizeof name, "%s_htmlhot%d", ts->owner_name, number);
    const rect16 a = rs.link_area;
    const char* href = rs.link_href;
    // Web addresses become a single call with the whole target as its argument; other targets are
    // split into words and calls.
    const bool web = (std::strlen(href) >= 5 && (starts_with_nocase(href, "http:") || starts_with_nocase(href, "ftp:")));
    href_words action;
    if (web) {
        value_cell one = text_cell(ctx, href, static_cast<int64_t>(std::strlen(href)));
        action.cells[action.n++] = labelled_array(ctx, "netopenwebpage", &one, 1);
        cell_release(one);
    } else {
        size_t i = 0;
        read_words(ctx, href, &i, action, 0);
    }
    // The Debug window shows the state before the hotspot is made (in step mode this
    // waits for the next step).
    debug_refresh(ctx);
    rich_debug_outline(ctx, image, a);
    int32_t depth = vm_depth(ctx);
    vm_push_marker(ctx);
    // Arguments are pushed in reverse, so the keyword sees the name, "position", left, top, right,
    // bottom, "label" and then the action's words. The references held by the action move to the
    // stack here and are not released again.
    for (int32_t k = action.n - 1; k >= 0; k--) vm_push(ctx, action.cells[k]);
    vm_push(ctx, word_cell("label"));
    vm_push(ctx, cell_from_int32(a.bottom));
    vm_push(ctx, cell_from_int32(a.right));
    vm_push(ctx, cell_from_int32(a.top));
    vm_push(ctx, cell_from_int32(a.left));
    vm_push(ctx, word_cell("position"));
    // snprintf returns the length the full name would need, so it is limited to what the buffer
    // holds.
    vm_push(ctx, text_cell(ctx, name, std::min(len, static_cast<int>(sizeof name) - 1)));
    maker(ctx);
    // Whatever the keyword left is removed down to the depth noted before, with framed arguments
    // dropped as a group. A set stop code ends this early.
    while (vm_depth(ctx) > depth && ctx->stop_code.load() == 0) {
        if (cell_is_marker(ctx->stack_top[0])) arg_drop(ctx, arg_unframe(ctx));
        else vm_pop(ctx);
    }
}

// Tries hex after "#", then a colour name, then a number. "#FF8000" gives 0xFF8000, and from
// longer digit runs the last six count. Text that is neither a name nor a number gives 0, black.
uint32_t html_parse_color(const char* text) {
    while (*text == ' ') text++;
    if (*text == '#') {
        uint32_t v = 0;
        for (const char* t = text + 1; *t; t++) {
            char c = static_cast<char>(lower(static_cast<uint8_t>(*t)));
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) break;
            v = v << 4 | static_cast<uint32_t>(d);
        }
        return v & 0xFFFFFF;
    }
    if (uint32_t h = string_lookup(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING)) {
        uint32_t v = 0;
        if (color_name_find(cell_ref(h), &v)) return v;
    }
    return static_cast<uint32_t>(parse_int(text)) & 0xFFFFFF;
}

// Keeps each font in a global variable named after its features, so the same look is built once:
// "Times New Roman" with key 4 and bold gives "timesnewroman4b". The face part stops at 100
// characters, which leaves room in the buffer for the key and the three style letters.
void rich_select_font(script_context* ctx, text_state* ts, image_object* image, const char* face, int32_t size_key,
                      int32_t height, bool bold, bool italic, bool underline) {
    if (!ctx) return;
    char name[160];
    size_t n = 0;
    for (const char* f = face; *f && n < 100; f++)
        if (*f != ' ') name[n++] = static_cast<char>(lower(static_cast<uint8_t>(*f)));
    name[n] = 0;
    if (size_key > 0) n += static_cast<size_t>(std::snprintf(name + n, sizeof name - n, "%d", size_key));
    if (bold) name[n++] = 'b';
    if (italic) name[n++] = 'i';
    if (underline) name[n++] = 'u';
    name[n] = 0;
    value_cell name_cell = text_cell(ctx, name, static_cast<int64_t>(n));
    value_cell* v = variable_global(ctx, name_cell);
    if (!v) {
        cell_release(name_cell);
        return;
    }
    // A held font is used again if it was made for this resolution, or if both of its resolution
    // fields are 0. Otherwise a new one is built below and replaces it in the variable.
    if (font_object* held = font_of_cell(*v);
        held && ((held->made_resolution_x == 0 && held->made_resolution_y == 0) ||
                 (held->made_resolution_x == ts->resolution_x && held->made_resolution_y == ts->resolution_y))) {
        cell_release(name_cell);
        if (held->self_ref != ts->font_ref) text_state_set_font(image, ts, held->self_ref, true);
        return;
    }
    uint32_t h = font_new(0, nullptr);
    font_object* f = font_of(h);
    if (!f) {
        cell_release(name_cell);
        return;
    }
    // The font keeps a reference of its own to the name, as the local one is released at the end.
    cell_addref(name_cell);
    cell_store(&f->name_cell, name_cell);
    f->made_resolution_x = ts->resolution_x;
    f->made_resolution_y = ts->resolution_y;
    std::memset(f->logfont.face, 0, sizeof f->logfont.face);
    std::memcpy(f->logfont.face, face, std::min<size_t>(std::strlen(face), 31));
    f->logfont.width = 0;
    f->logfont.height = height;
    f->anti_aliased = ts->html_anti_font ? 1 : 0;
    f->bits_per_pixel = f->anti_aliased ? 8 : 1;
    f->logfont.italic = italic ? 1 : 0;
    f->logfont.weight = bold ? 700 : 400;
    f->logfont.underline = underline ? 1 : 0;
    font_setup(f);
    text_state_set_font(image, ts, h, false);
    winfont_build(image, ts);
    // Unless system fonts are asked for, the font just built is turned into a bitmap font, which
    // takes its place in the text state.
    if (!ts->html_win_font) {
        uint32_t bm = winfont_make_bitmap(ts, font_of(h), false);
        if (font_of(bm)) text_state_set_font(image, ts, bm, false);
    }
    // The variable keeps the font the state ends with (the system font it was made
    // from goes with its last reference).
    if ((v = variable_global(ctx, name_cell)) != nullptr && font_of(ts->font_ref)) {
        cell_addref(cell_ref(ts->font_ref));
        cell_store(v, cell_ref(ts->font_ref));
    }
    cell_release(name_cell);
}

void html_select_font(script_context* ctx, text_state* ts, image_object* image) {
    static const int32_t POINTS[8] = {0, 8, 10, 12, 14, 18, 24, 36};
    const int32_t size = ts->html_font_size;
    const int64_t dpi = ts->resolution_y;
    // Sizes 1 to 7 go through the point table: size 4 at 96 dots an inch gives 14 * 96 / 72 = 18
    // and a height of -18. Any other size is taken as pixels, so 20 gives -20. The 64-bit
    // arithmetic and the clamp keep extreme sizes from overflowing before the narrowing to 32
    // bits.
    int64_t height = size >= 1 && size <= 7 ? -(POINTS[size] * dpi / 72) : -int64_t{size};
    height = std::clamp<int64_t>(height, -FONT_CELL_MAX, FONT_CELL_MAX);
    rich_select_font(ctx, ts, image, ts->html_face, size, static_cast<int32_t>(height), ts->html_bold != 0,
                     ts->html_italic != 0, ts->html_underline != 0);
}
