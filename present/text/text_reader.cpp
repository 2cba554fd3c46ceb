/*
 * Hands the text layout one character code per call, either from plain bytes or from a rich-text
 * reader registered in one of two file-wide tables. The reader is chosen afresh on each call from
 * the text state's flags, so a flag that changes between two calls changes how the rest is read.
 * Both tables start with null entries, so an entry is tested before it is called. HTML character
 * references are decoded apart from this, from a fixed table and the text alone.
 */
#include "present/text/text_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

text_reader g_html{};
text_reader g_rtf{};

// A reader counts as present only when its read_char is set: with rtf on but no RTF reader, the
// html flag still gets its turn. Null means plain text.
const text_reader* reader_of(const text_state* ts) {
    if (ts->rtf && g_rtf.read_char) return &g_rtf;
    if (ts->html && g_html.read_char) return &g_html;
    return nullptr;
}

struct entity {
    const char* name;
    uint8_t code;
};
// Letter case matters in the names: "Aacute" is 193 and "aacute" is 225.
const entity ENTITIES[] = {
    {"Aacute", 193}, {"aacute", 225}, {"Acirc", 194},  {"acirc", 226},  {"acute", 180},  {"AElig", 198},
    {"aelig", 230},  {"Agrave", 192}, {"agrave", 224}, {"amp", 38},     {"Aring", 197},  {"aring", 229},
    {"Atilde", 195}, {"atilde", 227}, {"Auml", 196},   {"auml", 228},   {"brvbar", 166}, {"Ccedil", 199},
    {"ccedil", 231}, {"cedil", 184},  {"cent", 162},   {"copy", 169},   {"curren", 164}, {"deg", 176},
    {"divide", 247}, {"Eacute", 201}, {"eacute", 233}, {"Ecirc", 202},  {"ecirc", 234},  {"Egrave", 200},
    {"egrave", 232}, {"ETH", 208},    {"eth", 240},    {"Euml", 203},   {"euml", 235},   {"frac12", 189},
    {"frac14", 188}, {"frac34", 190}, {"gt", 62},      {"Iacute", 205}, {"iacute", 237}, {"Icirc", 206},
    {"icirc", 238},  {"iexcl", 161},  {"Igrave", 204}, {"igrave", 236}, {"iquest", 191}, {"Iuml", 207},
    {"iuml", 239},   {"laquo", 171},  {"lt", 60},      {"macr", 175},   {"micro", 181},  {"middot", 183},
    {"not", 172},    {"Ntilde", 209}, {"ntilde", 241}, {"Oacute", 211}, {"oacute", 243}, {"Ocirc", 212},
    {"ocirc", 244},  {"Ograve", 210}, {"ograve", 242}, {"ordf", 170},   {"ordm", 186},   {"Oslash", 216},
    {"oslash", 248}, {"Otilde", 213}, {"otilde", 245}, {"Ouml", 214},   {"ouml", 246},   {"para", 182},
    {"plusmn", 177}, {"pound", 163},  {"quot", 34},    {"raquo", 187},  {"reg", 174},    {"sect", 167},
    {"shy", 173},    {"sup1", 185},   {"sup2", 178},   {"sup3", 179},   {"szlig", 223},  {"THORN", 222},
    {"thorn", 254},  {"times", 215},  {"Uacute", 218}, {"uacute", 250}, {"Ucirc", 219},  {"ucirc", 251},
    {"Ugrave", 217}, {"ugrave", 249}, {"uml", 168},    {"Uuml", 220},   {"uuml", 252},   {"Yacute", 221},
    {"yacute", 253}, {"yen", 165},    {"yuml", 255},
};
// Adding or removing an entry above means changing this count too, or the build stops.
static_assert(sizeof ENTITIES / sizeof ENTITIES[0] == 99);

}  // namespace

text_reader text_reader_set_html(const text_reader& reader) { return std::exchange(g_html, reader); }
text_reader text_reader_set_rtf(const text_reader& reader) { return std::exchange(g_rtf, reader); }

int32_t text_read_char(script_context* ctx, text_span text, int32_t* pos, text_state* ts, image_object* image,
                       bool tags, bool drawing, text_parse_state* ps) {
    if (const text_reader* r = reader_of(ts)) return r->read_char(ctx, text, pos, ts, image, tags, drawing, ps);
    while (*pos < text.length) {
        uint8_t b = text.bytes[*pos];
        // Tested before *pos moves, so asking again at a NUL byte gives TEXT_END again.
        if (b == 0) return TEXT_END;
        ++*pos;
        // A "\r" costs one more turn of the loop: "a\r\nb" reads as 97, 10, 98.
        if (b != '\r') return b;
    }
    return TEXT_END;
}

int32_t text_line_start_x(text_state* ts, int32_t x) {
    if (const text_reader* r = reader_of(ts); r && r->line_start_x) return r->line_start_x(ts, x);
    ts->parse_state.line_start = 0;
    return x;
}

// These two go straight to their own reader's table, whatever the flags of the state say.
int32_t rtf_tab_advance(text_state* ts, int32_t pen) { return g_rtf.tab_advance ? g_rtf.tab_advance(ts, pen) : 0; }
int32_t html_tab_advance(text_state* ts, int32_t pen) {
    return g_html.tab_advance ? g_html.tab_advance(ts, pen) : 0;
}

void html_link_add_box(script_context* ctx, image_object* image, text_parse_state* ps, const rect16& box,
                       text_state* ts) {
    if (g_html.link_add_box) g_html.link_add_box(ctx, image, ps, box, ts);
}

int32_t html_entity_decode(text_span text, int32_t* pos) {
    int32_t at = *pos;
    if (at >= text.length || text.bytes[at] != '&') return 0;
    // The name: up to 7 characters, then a ";".
    int32_t end = -1;
    // With the "&" at 0, the ";" may stand at 8 at the latest, which leaves 7 characters for the
    // name.
    for (int32_t i = at + 1; i < text.length && i <= at + 8; i++)
        if (text.bytes[i] == ';') {
            end = i;
            break;
        }
    if (end < 0) return 0;
    const char* name = reinterpret_cast<const char*>(text.bytes + at + 1);
    size_t len = static_cast<size_t>(end - at - 1);
    int32_t code = 0;
    for (const entity& e : ENTITIES)
        if (std::strlen(e.name) == len && std::memcmp(e.name, name, len) == 0) code = e.code;
    if (code == 0 && len >= 2 && name[0] == '#' && name[1] >= '0' && name[1] <= '9') {
        // Decimal digits up to the first other character.
        int64_t v = 0;
        // "&#65;" has len 3 and gives 65, and *pos moves on by 5. At most 6 digits fit after the
        // "#", so the value stays at or below 999999.
        for (size_t i = 1; i < len && name[i] >= '0' && name[i] <= '9'; i++) v = std::min<int64_t>(v * 10 + (name[i] - '0'), 0x7FFFFFFF);
        code = static_cast<int32_t>(v);
    }
    // Zero stands for "no reference", so "&#0;" counts as none and *pos stays on the "&".
    if (code == 0) return 0;
    *pos = end + 1;
    return code;
}
