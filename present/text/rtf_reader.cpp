/*
 * Turns RTF text into the codes the layout draws, one code per call, and keeps the text state's
 * font, colours and alignment in step with them. Characters come from the push-back stack and
 * reader shared with HTML; control words are looked up in a table and either give a character,
 * switch the destination, store a property or start a special mode. Every character then passes
 * one handler, which outputs it, gathers it or drops it by destination. The parser's state lives
 * in the text state's rich part, so each call resumes where the last stopped. Formatting is
 * applied only when a code is about to be returned.
 */
#include "present/text/rtf_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/context.h"
#include "engine/errors.h"

namespace {

// Decides how a control word's index is read: as a character code, a destination, a property or a
// special action.
enum rtf_kind : uint8_t { K_CHR, K_DEST, K_PROP, K_SPEC };

// Where characters go: D_TEXT outputs them, the font and colour tables build entries, the title to
// D_BEFORE kinds gather text, and the rest drop it.
enum rtf_dest : int32_t { D_TEXT, D_SKIP, D_FONTS, D_COLOURS, D_INFO, D_TITLE, D_SUBJECT, D_AUTHOR, D_AFTER, D_BEFORE };

enum rtf_prop : int32_t {
    P_FONT, P_SIZE, P_BACK, P_TEXT, P_BOLD, P_ITALIC, P_UNDERLINE, P_FAMILY, P_RED, P_GREEN, P_BLUE, P_LI, P_RI, P_FI,
    P_ALIGN, P_TX, P_PAR, P_PARD, P_PLAIN, P_SECTD, P_RTF, P_PN, P_PNF, P_PNINDENT, P_PNLVLBLT, P_COLS, P_SBK,
    P_PGNFMT, P_PGNSTART, P_PGNX, P_PGNY, P_PAPERW, P_PAPERH, P_MARGL, P_MARGR, P_MARGT, P_MARGB, P_FACINGP,
    P_LANDSCAPE
};

enum rtf_special : int32_t { S_HEX, S_SKIP_UNKNOWN, S_BIN };

// One table row. The index is a character code for K_CHR and otherwise a value of the enum that
// belongs to the kind.
struct control_word {
    const char* word;
    int32_t value;  // the default
    // When set, a number written after the word is ignored and the default is always taken, as for
    // the alignment words, where the word itself carries the value.
    bool use_default;
    rtf_kind kind;
    int32_t index;
};

// Matched exactly and case-sensitively; the first match wins.
const control_word WORDS[] = {
    {"\n", 0, false, K_CHR, 10},
    {"\r", 0, false, K_CHR, 10},
    {"'", 0, false, K_SPEC, S_HEX},
    {"*", 0, false, K_SPEC, S_SKIP_UNKNOWN},
    {"\\", 0, false, K_CHR, '\\'},
    {"{", 0, false, K_CHR, '{'},
    {"}", 0, false, K_CHR, '}'},
    {"author", 0, false, K_DEST, D_AUTHOR},
    {"b", 1, false, K_PROP, P_BOLD},
    {"bin", 0, false, K_SPEC, S_BIN},
    {"bkmkend", 0, false, K_DEST, D_SKIP},
    {"bkmkstart", 0, false, K_DEST, D_SKIP},
    {"blue", 0, false, K_PROP, P_BLUE},
    {"buptim", 0, false, K_DEST, D_SKIP},
    {"cb", 1, false, K_PROP, P_BACK},
    {"cf", 1, false, K_PROP, P_TEXT},
    {"colortbl", 0, false, K_DEST, D_COLOURS},
    {"cols", 1, false, K_PROP, P_COLS},
    {"comment", 0, false, K_DEST, D_SKIP},
    {"creatim", 0, false, K_DEST, D_SKIP},
    {"doccomm", 0, false, K_DEST, D_SKIP},
    {"f", 0, false, K_PROP, P_FONT},
    {"facingp", 1, true, K_PROP, P_FACINGP},
    {"fbidi", 7, true, K_PROP, P_FAMILY},
    {"fdecor", 5, true, K_PROP, P_FAMILY},
    {"fi", 0, false, K_PROP, P_FI},
    {"fmodern", 3, true, K_PROP, P_FAMILY},
    {"fnil", 0, true, K_PROP, P_FAMILY},
    {"fonttbl", 0, false, K_DEST, D_FONTS},
    {"footer", 0, false, K_DEST, D_SKIP},
    {"footerf", 0, false, K_DEST, D_SKIP},
    {"footerl", 0, false, K_DEST, D_SKIP},
    {"footerr", 0, false, K_DEST, D_SKIP},
    {"footnote", 0, false, K_DEST, D_SKIP},
    {"froman", 1, true, K_PROP, P_FAMILY},
    {"fs", 24, false, K_PROP, P_SIZE},
    {"fscript", 4, true, K_PROP, P_FAMILY},
    {"fswiss", 2, true, K_PROP, P_FAMILY},
    {"ftech", 6, true, K_PROP, P_FAMILY},
    {"ftncn", 0, false, K_DEST, D_SKIP},
    {"ftnsep", 0, false, K_DEST, D_SKIP},
    {"ftnsepc", 0, false, K_DEST, D_SKIP},
    {"green", 0, false, K_PROP, P_GREEN},
    {"header", 0, false, K_DEST, D_SKIP},
    {"headerf", 0, false, K_DEST, D_SKIP},
    {"headerl", 0, false, K_DEST, D_SKIP},
    {"headerr", 0, false, K_DEST, D_SKIP},
    {"i", 1, false, K_PROP, P_ITALIC},
    {"info", 0, false, K_DEST, D_INFO},
    {"info", 0, false, K_DEST, D_INFO},
    {"keywords", 0, false, K_DEST, D_SKIP},
    {"landscape", 1, true, K_PROP, P_LANDSCAPE},
    {"ldblquote", 0, false, K_CHR, '"'},
    {"li", 0, false, K_PROP, P_LI},
    {"line", 0, false, K_CHR, 10},
    {"margb", 1440, false, K_PROP, P_MARGB},
    {"margl", 1800, false, K_PROP, P_MARGL},
    {"margr", 1800, false, K_PROP, P_MARGR},
    {"margt", 1440, false, K_PROP, P_MARGT},
    {"operator", 0, false, K_DEST, D_SKIP},
    {"paperh", 15480, false, K_PROP, P_PAPERH},
    {"paperw", 12240, false, K_PROP, P_PAPERW},
    {"par", 0, false, K_PROP, P_PAR},
    {"pard", 0, false, K_PROP, P_PARD},
    {"pgndec", 0, true, K_PROP, P_PGNFMT},
    {"pgnlcltr", 4, true, K_PROP, P_PGNFMT},
    {"pgnlcrm", 2, true, K_PROP, P_PGNFMT},
    {"pgnstart", 1, false, K_PROP, P_PGNSTART},
    {"pgnucltr", 3, true, K_PROP, P_PGNFMT},
    {"pgnucrm", 1, true, K_PROP, P_PGNFMT},
    {"pgnx", 0, false, K_PROP, P_PGNX},
    {"pgny", 0, false, K_PROP, P_PGNY},
    {"pict", 0, false, K_DEST, D_SKIP},
    {"plain", 0, false, K_PROP, P_PLAIN},
    {"pn", 1, true, K_PROP, P_PN},
    {"pnf", 0, false, K_PROP, P_PNF},
    {"pnindent", 0, false, K_PROP, P_PNINDENT},
    {"pnlvlblt", 1, true, K_PROP, P_PNLVLBLT},
    {"pntext", 0, false, K_DEST, D_SKIP},
    {"pntxta", 0, false, K_DEST, D_AFTER},
    {"pntxtb", 0, false, K_DEST, D_BEFORE},
    {"printim", 0, false, K_DEST, D_SKIP},
    {"private", 0, false, K_DEST, D_SKIP},
    {"qc", 3, true, K_PROP, P_ALIGN},
    {"qj", 4, true, K_PROP, P_ALIGN},
    {"ql", 1, true, K_PROP, P_ALIGN},
    {"qr", 2, true, K_PROP, P_ALIGN},
    {"rdblquote", 0, false, K_CHR, '"'},
    {"red", 0, false, K_PROP, P_RED},
    {"revtim", 0, false, K_DEST, D_SKIP},
    {"ri", 0, false, K_PROP, P_RI},
    {"rtf", 0, false, K_PROP, P_RTF},
    {"rxe", 0, false, K_DEST, D_SKIP},
    {"sbkcol", 1, true, K_PROP, P_SBK},
    {"sbkeven", 3, true, K_PROP, P_SBK},
    {"sbknone", 0, true, K_PROP, P_SBK},
    {"sbkodd", 4, true, K_PROP, P_SBK},
    {"sbkpage", 2, true, K_PROP, P_SBK},
    {"sectd", 0, false, K_PROP, P_SECTD},
    {"stylesheet", 0, false, K_DEST, D_SKIP},
    {"subject", 0, false, K_DEST, D_SUBJECT},
    {"tab", 0, false, K_CHR, TEXT_RTF_TAB},
    {"tc", 0, false, K_DEST, D_SKIP},
    {"title", 0, false, K_DEST, D_TITLE},
    {"tx", 0, false, K_PROP, P_TX},
    {"txe", 0, false, K_DEST, D_SKIP},
    {"ul", 1, false, K_PROP, P_UNDERLINE},
    {"ulnone", 0, true, K_PROP, P_UNDERLINE},
    {"xe", 0, false, K_DEST, D_SKIP},
};
// Pins the size of the table, so adding or removing a word means changing this number too.
static_assert(sizeof WORDS / sizeof WORDS[0] == 109);

// The longest word kept, without its ending zero. A longer table entry could never be matched.
constexpr int32_t WORD_LETTERS = 31;

const control_word* find_word(const char* w) {
    for (const control_word& c : WORDS)
        if (std::strcmp(c.word, w) == 0) return &c;
    return nullptr;
}

// Copies a text into a room, cut to fit.
template <size_t N>
void copy_cut(char (&dst)[N], const char* src) {
    size_t n = std::min(std::strlen(src), N - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool is_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int32_t c) { return c >= '0' && c <= '9'; }
// Gives -1 for anything but a hexadecimal digit, which the parser turns into an error.
int32_t hex_digit(int32_t c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters past the room are dropped, and the text stays zero-terminated after each call, so it
// can be copied at any moment.
void gather(rich_text_state* rs, int32_t code) {
    if (rs->dest_len < RTF_DEST_TEXT - 1) rs->dest_text[rs->dest_len++] = static_cast<char>(code);
    rs->dest_text[rs->dest_len] = 0;
}

void empty_dest_text(rich_text_state* rs) {
    rs->dest_len = 0;
    rs->dest_text[0] = 0;
}

// The character handler: a code above 0 when the code is the reader's output, else 0.
int32_t on_char(rich_text_state* rs, int32_t code) {
    switch (rs->dest) {
    case D_TEXT:
        return code;
    case D_FONTS:
        // A semicolon ends a font entry. For "{\f1\froman Times;}" the entry gets number 1, family
        // 1 and face "Times"; the number is read from the current character properties, so it must
        // be taken before the group closes.
        if (code == ';') {
            if (rs->font_count < RTF_FONTS) {
                rtf_font_entry& e = rs->fonts[rs->font_count++];
                e.number = rs->chr.font;
                copy_cut(e.face, rs->dest_text);
                e.family = static_cast<uint8_t>(rs->family);
            }
            // The text and family are cleared even when the table is full, so that a dropped entry
            // does not leak into the next one.
            empty_dest_text(rs);
            rs->family = 0;
        } else {
            gather(rs, code);
        }
        return 0;
    case D_COLOURS:
        // A semicolon ends a colour, and one with no parts before it still takes a place. In
        // "{\colortbl;\red255;}" entry 0 becomes 0 and entry 1 becomes 0xFF0000, which keeps the
        // text's colour indexes right.
        if (code == ';') {
            if (rs->colour_count < RTF_COLOURS)
                rs->colours[rs->colour_count++] = static_cast<uint32_t>((rs->red & 255) << 16 | (rs->green & 255) << 8 |
                                                                        (rs->blue & 255));
            rs->red = rs->green = rs->blue = 0;
        }
        return 0;
    case D_TITLE:
    case D_SUBJECT:
    case D_AUTHOR:
    case D_AFTER:
    case D_BEFORE:
        gather(rs, code);
        return 0;
    default:
        return 0;
    }
}

// Sets two separate flags: one makes the next drawn character fetch the paragraph's number, the
// other makes the next line take the first-line indent. The second lies outside the paragraph
// properties, so closing a group does not touch it.
void new_paragraph(rich_text_state* rs) {
    rs->para.new_para = 1;
    rs->first_line_due = 1;
}

// Stores a property; a code above 0 when the word gives one (a line break).
int32_t on_property(rich_text_state* rs, int32_t prop, int32_t v) {
    switch (prop) {
    case P_FONT: rs->chr.font = v; break;
    case P_SIZE: rs->chr.size = v; break;
    case P_BACK: rs->chr.back_index = v; break;
    case P_TEXT: rs->chr.text_index = v; break;
    case P_BOLD: rs->chr.bold = v != 0; break;
    case P_ITALIC: rs->chr.italic = v != 0; break;
    case P_UNDERLINE: rs->chr.underline = v != 0; break;
    case P_FAMILY: rs->family = v; break;
    case P_RED: rs->red = v; break;
    case P_GREEN: rs->green = v; break;
    case P_BLUE: rs->blue = v; break;
    case P_LI: rs->para.left_indent = v; break;
    case P_RI: rs->para.right_indent = v; break;
    case P_FI: rs->para.first_indent = v; break;
    case P_ALIGN: rs->para.align = static_cast<uint8_t>(v); break;
    case P_TX:
        // Stops beyond the room are dropped; the others keep the order in which the text gives
        // them.
        if (rs->para.tab_count < RTF_TABS) rs->para.tabs[rs->para.tab_count++] = v;
        break;
    case P_PAR:
        new_paragraph(rs);
        // The break goes through the character handler, so a paragraph end inside a title or a
        // skipped group does not reach the layout.
        return on_char(rs, TEXT_NEWLINE);
    case P_PARD:
        rs->para = rtf_para_props{};
        // The reset replaces the properties that hold the new-paragraph flag, so the flag has to
        // be set after it. Tabs and numbering are gone too, which ends a list.
        new_paragraph(rs);
        break;
    case P_PLAIN: rs->chr = rtf_char_props{}; break;
    case P_SECTD: rs->sect = rtf_sect_props{}; break;
    case P_RTF:
        rs->chr = rtf_char_props{};
        rs->para = rtf_para_props{};
        rs->sect = rtf_sect_props{};
        rs->doc = rtf_doc_props{};
        // The font and colour tables are not saved with groups, so they are emptied here and
        // otherwise last until the reader state is reset.
        rs->font_count = rs->colour_count = 0;
        new_paragraph(rs);
        break;
    case P_PN: rs->para.numbering = 1; break;
    case P_PNF: rs->para.numbering_font = v; break;
    case P_PNINDENT: rs->para.numbering_tabs = v; break;
    case P_PNLVLBLT: rs->para.numbering_bullet = 1; break;
    case P_COLS: rs->sect.columns = v; break;
    case P_SBK: rs->sect.break_kind = v; break;
    case P_PGNFMT: rs->sect.page_format = v; break;
    case P_PGNSTART: rs->sect.page_start = v; break;
    case P_PGNX: rs->sect.page_x = v; break;
    case P_PGNY: rs->sect.page_y = v; break;
    case P_PAPERW: rs->doc.paper_width = v; break;
    case P_PAPERH: rs->doc.paper_height = v; break;
    case P_MARGL: rs->doc.margin_left = v; break;
    case P_MARGR: rs->doc.margin_right = v; break;
    case P_MARGT: rs->doc.margin_top = v; break;
    case P_MARGB: rs->doc.margin_bottom = v; break;
    case P_FACINGP: rs->doc.facing = v != 0; break;
    case P_LANDSCAPE: rs->doc.landscape = v != 0; break;
    default: break;
    }
    return 0;
}

// Saves what a closing brace must bring back. The caller has checked that the depth is below
// RTF_GROUPS, since the entry at the current depth is written.
void group_open(rich_text_state* rs) {
    rtf_group& g = rs->groups[rs->group_depth];
    g.chr = rs->chr;
    g.para = rs->para;
    g.sect = rs->sect;
    g.doc = rs->doc;
    g.dest = rs->dest;
    g.mode = rs->mode;
    rs->group_depth++;
}

void group_close(rich_text_state* rs) {
    const int32_t old_dest = rs->dest;
    // Copied before the restore because numbering is set up in a group of its own, as in
    // "{\pn\pnlvlblt\pnf1}", yet has to hold for the paragraph after it. Likewise, text drawn
    // inside a group has used up the new-paragraph flag, and restoring the old flag would number
    // the paragraph twice.
    const rtf_para_props kept = rs->para;
    rs->group_depth--;
    const rtf_group& g = rs->groups[rs->group_depth];
    rs->chr = g.chr;
    rs->para = g.para;
    rs->sect = g.sect;
    rs->doc = g.doc;
    rs->dest = g.dest;
    rs->mode = g.mode;
    // Numbering and the new-paragraph flag outlive the group.
    rs->para.numbering = kept.numbering;
    rs->para.numbering_font = kept.numbering_font;
    rs->para.numbering_tabs = kept.numbering_tabs;
    rs->para.numbering_bullet = kept.numbering_bullet;
    std::memcpy(rs->para.text_after, kept.text_after, sizeof kept.text_after);
    std::memcpy(rs->para.text_before, kept.text_before, sizeof kept.text_before);
    rs->para.new_para = kept.new_para;
    // A nested group with the same destination goes on gathering; the text is stored only when the
    // group that switched the destination closes.
    if (rs->dest == old_dest) return;
    switch (old_dest) {
    // Stored after the kept texts were copied back, which would otherwise overwrite the newly
    // gathered one.
    case D_AFTER: copy_cut(rs->para.text_after, rs->dest_text); break;
    case D_BEFORE: copy_cut(rs->para.text_before, rs->dest_text); break;
    case D_TITLE: copy_cut(rs->title, rs->dest_text); break;
    case D_SUBJECT: copy_cut(rs->subject, rs->dest_text); break;
    case D_AUTHOR: copy_cut(rs->author, rs->dest_text); break;
    default: break;
    }
}

// Reads a control word after its backslash: a code above 0, 0 for none, or an error.
int32_t control(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    int32_t c = rich_next_code(s);
    if (c == 0) return RTF_ERR_END_IN_WORD;
    char word[WORD_LETTERS + 1];
    int32_t n = 0;
    bool has_param = false;
    if (!is_letter(c)) {
        // A word that starts with no letter is that single character, as in "\{" or "\'". It takes
        // no number, and a space after it is not swallowed.
        word[n++] = static_cast<char>(c & 255);
        if (c > 255) word[0] = 0;
        word[n] = 0;
    } else {
        bool too_long = false;
        while (is_letter(c)) {
            if (n < WORD_LETTERS) word[n++] = static_cast<char>(c);
            else too_long = true;
            c = rich_next_code(s);
        }
        word[n] = 0;
        // A word cut at its room matches nothing: it is an unknown word.
        if (too_long) word[0] = '#';
        bool negative = false;
        if (c == '-') {
            negative = true;
            c = rich_next_code(s);
        }
        if (is_digit(c)) {
            int64_t v = 0;
            while (is_digit(c)) {
                // Held at the largest 32-bit value, so a long run of digits cannot overflow and
                // the negated value fits as well.
                v = std::min<int64_t>(v * 10 + (c - '0'), 0x7FFFFFFF);
                c = rich_next_code(s);
            }
            rs->param = static_cast<int32_t>(negative ? -v : v);
            has_param = true;
        }
        if (c == 0) return RTF_ERR_END_IN_WORD;
        // One space only ends the word and is consumed; any other character belongs to the text
        // and is pushed back. "\b1 x" gives the word "b", the number 1 and then "x".
        if (c != ' ') rich_push_code(rs, c);
    }
    const control_word* w = find_word(word);
    // The mark set by "\*" counts for the next control word only: if that word is unknown, the
    // rest of its group is skipped. It is cleared before the word acts, so that "\*" itself can
    // set it again.
    const bool skip_unknown = rs->skip_unknown;
    rs->skip_unknown = 0;
    if (!w) {
        if (skip_unknown) rs->dest = D_SKIP;
        return 0;
    }
    // Skipped groups ignore their control words, but "\bin" must still work: its data may contain
    // braces or backslashes, which would upset the group count if they were parsed.
    if (rs->dest == D_SKIP && !(w->kind == K_SPEC && w->index == S_BIN)) return 0;
    // "\b" takes the default 1, "\b0" takes 0, and "\qc" gives 3 whatever number follows it.
    const int32_t value = w->use_default || !has_param ? w->value : rs->param;
    switch (w->kind) {
    case K_CHR:
        return on_char(rs, w->index);
    case K_DEST:
        // Nothing ends a destination but the closing of its group, which restores the saved one.
        rs->dest = w->index;
        empty_dest_text(rs);
        return 0;
    case K_PROP:
        return on_property(rs, w->index, value);
    case K_SPEC:
        if (w->index == S_HEX) {
            rs->mode = 2;
            rs->hex_value = rs->hex_digits = 0;
        } else if (w->index == S_SKIP_UNKNOWN) {
            rs->skip_unknown = 1;
        } else if (value > 0) {
            // A count of zero or less starts no binary mode, so the next character is parsed as
            // usual.
            rs->mode = 1;
            rs->bin_count = value;
        }
        return 0;
    }
    return 0;
}

}  // namespace

// Runs until a code is ready for output and returns it, above 0; 0 means the text ended with all
// groups closed, and a negative value is an error.
int32_t rtf_parse(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    for (;;) {
        int32_t c = rich_next_code(s);
        if (c == 0) {
            if (rs->group_depth == 0) return 0;
            return rs->group_depth > 0 ? RTF_ERR_OPEN_AT_END : RTF_ERR_UNMATCHED_CLOSE;
        }
        // Tested before line ends, braces and backslashes, because in binary data each of them is
        // just one more counted character.
        if (rs->mode == 1) {
            if (--rs->bin_count <= 0) rs->mode = 0;
            if (int32_t code = on_char(rs, c)) return code;
            continue;
        }
        // Raw line ends mean nothing in RTF. With the HTML option on, the codes come from the HTML
        // reader, and its line breaks go on to the character handler.
        if ((c == '\r' || c == '\n') && !s.ts->html) continue;
        if (rs->mode == 2) {
            int32_t d = hex_digit(c);
            if (d < 0) return RTF_ERR_BAD_HEX;
            // Two digits make one character: "\'e9" gives 14, then 14 * 16 + 9 = 233.
            rs->hex_value = rs->hex_value << 4 | d;
            if (++rs->hex_digits < 2) continue;
            rs->mode = 0;
            if (int32_t code = on_char(rs, rs->hex_value & 255)) return code;
            continue;
        }
        if (c == '\\') {
            int32_t code = control(s);
            if (code != 0) return code;
        } else if (c == '{') {
            if (rs->group_depth >= RTF_GROUPS) return RTF_ERR_TOO_DEEP;
            group_open(rs);
        } else if (c == '}') {
            if (rs->group_depth <= 0) return RTF_ERR_UNMATCHED_CLOSE;
            group_close(rs);
        } else if (int32_t code = on_char(rs, c)) {
            return code;
        }
    }
}

namespace {

// Compares with what was last applied instead of tracking changes. When a group closes, its
// restored properties simply differ at the next character, and the font is selected once then.
bool format_differs(const rich_text_state* rs) {
    if (!rs->applied_valid) return true;
    const rtf_char_props &a = rs->chr, &b = rs->applied_chr;
    return a.font != b.font || a.size != b.size || a.back_index != b.back_index || a.text_index != b.text_index ||
           a.bold != b.bold || a.underline != b.underline || a.italic != b.italic || rs->para.align != rs->applied_para.align;
}

void apply_format(rich_source& s) {
    rich_text_state* rs = &s.ts->rich;
    text_state* ts = s.ts;
    const rtf_char_props& c = rs->chr;
    // An index outside the colour table leaves the colour as it was.
    if (c.back_index >= 0 && c.back_index < rs->colour_count) ts->back_colour = rs->colours[c.back_index];
    if (c.text_index >= 0 && c.text_index < rs->colour_count) ts->colour = rs->colours[c.text_index];
    if (uint8_t a = rs->para.align; a >= 1 && a <= 4) {
        ts->left = a == 1;
        ts->right = a == 2;
        ts->center = a == 3;
        ts->justified = a == 4;
    }
    for (int32_t i = 0; i < rs->font_count; i++) {
        const rtf_font_entry& e = rs->fonts[i];
        if (e.number != c.font) continue;
        // Sizes are in half points, so 24 is 12 points. There are 144 half points to an inch: at
        // 96 dots per inch the height is 96 * 24 / -144 = -16. A font number not in the table
        // leaves the font unchanged.
        const int32_t size = c.size > 0 ? std::min(c.size, 3000) : 24;
        const int32_t dpi = ts->resolution_x;
        rich_select_font(s.ctx, ts, s.image, e.face, size, static_cast<int32_t>(int64_t{dpi} * size / -144),
                         c.bold != 0, c.italic != 0, c.underline != 0);
        break;
    }
}

// The text that draws a paragraph's number: in a group of its own, after the given
// tabs, in the numbering font, the text before the number, a tab, then the held code.
bool numbering_text(const rich_text_state* rs, int32_t held, char* out, size_t room) {
    size_t n = 0;
    auto put = [&](const char* t) {
        size_t len = std::strlen(t);
        if (n + len >= room) return false;
        std::memcpy(out + n, t, len);
        n += len;
        out[n] = 0;
        return true;
    };
    // The held character is written as a hexadecimal escape after the closing brace, so a brace or
    // backslash is not parsed again and it is drawn in the paragraph's own font. With font 1, the
    // byte b7 before the number, no tabs and a held "A", the whole text is "{\f1\'b7\tab}\'41".
    char tail[96];
    std::snprintf(tail, sizeof tail, "\\tab}\\'%02x", held & 255);
    char font[24];
    std::snprintf(font, sizeof font, "\\f%d", rs->para.numbering_font);
    // The tabs that fit: the rest of the text is never cut.
    size_t fixed = 1 + std::strlen(font) + std::strlen(rs->para.text_before) * 4 + std::strlen(tail);
    if (fixed >= room) return false;
    // Each "\tab" takes four characters. In the example above the fixed part is 17 long, so a room
    // of 256 leaves space for (256 - 1 - 17) / 4 = 59 tabs.
    int32_t tabs = std::clamp<int32_t>(rs->para.numbering_tabs, 0, static_cast<int32_t>((room - 1 - fixed) / 4));
    if (!put("{")) return false;
    for (int32_t i = 0; i < tabs; i++)
        if (!put("\\tab")) return false;
    if (!put(font)) return false;
    for (const char* t = rs->para.text_before; *t; t++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\'%02x", static_cast<uint8_t>(*t));
        if (!put(hex)) return false;
    }
    return put(tail);
}

}  // namespace

int32_t rich_next_char(rich_source& s) {
    if (!s.ts->rtf) return rich_next_code(s);
    rich_text_state* rs = &s.ts->rich;
    int32_t code = rtf_parse(s);
    // The first character of a numbered paragraph is held back, and RTF for the number plus that
    // character is pushed back and parsed instead. A line break does not count as a first
    // character, so an empty paragraph gets no number.
    while (code > 0 && code != TEXT_NEWLINE && rs->para.new_para) {
        // Cleared before the pushed text is parsed, or the number's own first character would ask
        // for a number again.
        rs->para.new_para = 0;
        if (!rs->para.numbering) break;
        char text[256];
        // The fit is checked beforehand because a full stack drops codes, and a half-pushed text
        // would lose a brace or the held character. If it does not fit, the character is returned
        // without a number.
        if (!numbering_text(rs, code, text, sizeof text) ||
            rs->push_count + static_cast<int32_t>(std::strlen(text)) > RICH_PUSH_ROOM)
            break;
        rich_push_text(rs, text);
        code = rtf_parse(s);
    }
    if (code > 0) {
        if (code != TEXT_NEWLINE) rs->para.new_para = 0;
        // A look ahead puts back only the rich state afterwards, so without tags the text state's
        // font, colours and alignment must not be changed here.
        if (s.tags && format_differs(rs)) {
            rs->applied_chr = rs->chr;
            rs->applied_para = rs->para;
            rs->applied_valid = 1;
            apply_format(s);
        }
        rs->last_code = code;
        return code;
    }
    // An error is reported and then ends the text for the layout, just as its real end does.
    if (code < 0) error_report(s.ctx, -code, " RTF Parsing");
    return TEXT_END;
}

// Adds the paragraph's indents to the list indentation. They are in 1/1440 inch: at 96 dots per
// inch a left indent of 720 adds 48, and a first-line indent of -360 takes 24 off the first line
// only, leaving it hanging.
int32_t rtf_line_indent(text_state* ts, int32_t x) {
    int64_t nx = html_line_indent(ts, x);
    rich_text_state& rs = ts->rich;
    if (ts->rtf && ts->parse_state.line_start) {
        const int64_t d = ts->resolution_x;
        nx += d * rs.para.left_indent / 1440;
        // The first-line indent moves only a paragraph's first line (a line that
        // starts with its line break is no line of the paragraph).
        if (rs.first_line_due && rs.last_code != TEXT_NEWLINE) {
            nx += d * rs.para.first_indent / 1440;
            rs.first_line_due = 0;
        }
    }
    // Cleared for plain and HTML text too, so that further calls add no RTF indent until the flag
    // is set again.
    ts->parse_state.line_start = 0;
    return static_cast<int32_t>(std::clamp<int64_t>(nx, -0x3FFFFFFF, 0x3FFFFFFF));
}

// Gives the distance from x to the next stop, not the stop's position.
int32_t rtf_tab_advance_at(text_state* ts, int32_t x) {
    const int64_t d = ts->resolution_x > 0 ? ts->resolution_x : 96;
    const rtf_para_props& p = ts->rich.para;
    if (p.tab_count <= 0) {
        // Left of the origin, the tab moves just to 0.
        if (x < 0) return -x;
        // Half an inch, but at least a pixel, so that a tab always moves on.
        const int64_t step = std::max<int64_t>(1, d * 720 / 1440);
        // At 96 dots per inch the step is 48, so x = 50 moves on by 46 to 96, and x = 48, already
        // on a stop, moves a full 48.
        return static_cast<int32_t>((int64_t{x} / step + 1) * step - x);
    }
    for (int32_t i = 0; i < std::min(p.tab_count, RTF_TABS); i++) {
        int64_t stop = d * p.tabs[i] / 1440;
        // The first stored stop to the right of x wins. With stops at 1440 and 2880 and 96 dots
        // per inch, these lie at 96 and 192, so x = 100 advances by 92.
        if (x < stop) return static_cast<int32_t>(std::min<int64_t>(stop - x, 0x3FFFFFFF));
    }
    return 0;
}
