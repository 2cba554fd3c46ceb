/*
 * Turns a font request into a sized FreeType face and serves its metrics, character widths and
 * bi-level drawing. Opening a font asks fontconfig for a file, loads and sizes the face, and keeps
 * the result in g_open, where an equal request finds it again and only raises its count. Glyphs
 * are rendered one at a time when first measured or drawn, then stay in the font's own table. Code
 * that calls the libraries or touches the glyph tables runs under g_lock, and ensure_loaded must
 * have succeeded before an entry of api is used.
 */
#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library_symbols.h"

namespace plat {

namespace {

// The headers supply only the types here; the addresses are filled in at run time, so both
// libraries are called through this table and not by their own names.
struct FontApi {
    decltype(&::FT_Init_FreeType) Init_FreeType;
    decltype(&::FT_New_Face) New_Face;
    decltype(&::FT_Done_Face) Done_Face;
    decltype(&::FT_Select_Charmap) Select_Charmap;
    decltype(&::FT_Set_Char_Size) Set_Char_Size;
    decltype(&::FT_Get_Char_Index) Get_Char_Index;
    decltype(&::FT_Load_Glyph) Load_Glyph;
    decltype(&::FT_Get_Sfnt_Table) Get_Sfnt_Table;
    decltype(&::FT_MulFix) MulFix;
    decltype(&::FcInitLoadConfigAndFonts) InitLoadConfigAndFonts;
    decltype(&::FcPatternCreate) PatternCreate;
    decltype(&::FcPatternDestroy) PatternDestroy;
    decltype(&::FcPatternAddString) PatternAddString;
    decltype(&::FcPatternAddInteger) PatternAddInteger;
    decltype(&::FcPatternAddBool) PatternAddBool;
    decltype(&::FcPatternGetString) PatternGetString;
    decltype(&::FcPatternGetInteger) PatternGetInteger;
    decltype(&::FcConfigSubstitute) ConfigSubstitute;
    decltype(&::FcDefaultSubstitute) DefaultSubstitute;
    decltype(&::FcFontMatch) FontMatch;
    decltype(&::FcObjectSetCreate) ObjectSetCreate;
    decltype(&::FcObjectSetAdd) ObjectSetAdd;
    decltype(&::FcObjectSetDestroy) ObjectSetDestroy;
    decltype(&::FcFontList) FontList;
    decltype(&::FcFontSetDestroy) FontSetDestroy;
    decltype(&::FcWeightFromOpenType) WeightFromOpenType;
    decltype(&::FcWeightToOpenType) WeightToOpenType;
};

FontApi api;
FT_Library g_freetype = nullptr;
FcConfig* g_config = nullptr;
bool g_loaded = false;
// FreeType's library object and fontconfig's configuration are shared by all fonts.
std::recursive_mutex g_lock;

// Fills api, then creates the FreeType library object and the fontconfig configuration; false if a
// library, a symbol or either object is missing.
bool load_libraries() {
    void* ft = library_open("libfreetype.so.6");
    void* fc = library_open("libfontconfig.so.1");
    if (!ft || !fc) return false;
    bool ok = true;
    // The lookup stands before "&& ok" so that it runs even after an earlier one failed; the other
    // way round, the first miss would skip the rest.
    ok = library_take(ft, "FT_Init_FreeType", &api.Init_FreeType) && ok;
    ok = library_take(ft, "FT_New_Face", &api.New_Face) && ok;
    ok = library_take(ft, "FT_Done_Face", &api.Done_Face) && ok;
    ok = library_take(ft, "FT_Select_Charmap", &api.Select_Charmap) && ok;
    ok = library_take(ft, "FT_Set_Char_Size", &api.Set_Char_Size) && ok;
    ok = library_take(ft, "FT_Get_Char_Index", &api.Get_Char_Index) && ok;
    ok = library_take(ft, "FT_Load_Glyph", &api.Load_Glyph) && ok;
    ok = library_take(ft, "FT_Get_Sfnt_Table", &api.Get_Sfnt_Table) && ok;
    ok = library_take(ft, "FT_MulFix", &api.MulFix) && ok;
    ok = library_take(fc, "FcInitLoadConfigAndFonts", &api.InitLoadConfigAndFonts) && ok;
    ok = library_take(fc, "FcPatternCreate", &api.PatternCreate) && ok;
    ok = library_take(fc, "FcPatternDestroy", &api.PatternDestroy) && ok;
    ok = library_take(fc, "FcPatternAddString", &api.PatternAddString) && ok;
    ok = library_take(fc, "FcPatternAddInteger", &api.PatternAddInteger) && ok;
    ok = library_take(fc, "FcPatternAddBool", &api.PatternAddBool) && ok;
    ok = library_take(fc, "FcPatternGetString", &api.PatternGetString) && ok;
    ok = library_take(fc, "FcPatternGetInteger", &api.PatternGetInteger) && ok;
    ok = library_take(fc, "FcConfigSubstitute", &api.ConfigSubstitute) && ok;
    ok = library_take(fc, "FcDefaultSubstitute", &api.DefaultSubstitute) && ok;
    ok = library_take(fc, "FcFontMatch", &api.FontMatch) && ok;
    ok = library_take(fc, "FcObjectSetCreate", &api.ObjectSetCreate) && ok;
    ok = library_take(fc, "FcObjectSetAdd", &api.ObjectSetAdd) && ok;
    ok = library_take(fc, "FcObjectSetDestroy", &api.ObjectSetDestroy) && ok;
    ok = library_take(fc, "FcFontList", &api.FontList) && ok;
    ok = library_take(fc, "FcFontSetDestroy", &api.FontSetDestroy) && ok;
    ok = library_take(fc, "FcWeightFromOpenType", &api.WeightFromOpenType) && ok;
    ok = library_take(fc, "FcWeightToOpenType", &api.WeightToOpenType) && ok;
    if (!ok) return false;
    // The two initialisers are themselves reached through api, so they have to wait until the
    // lookups have succeeded.
    if (api.Init_FreeType(&g_freetype) != 0) return false;
    // FONTCONFIG_FILE, when set, names the configuration (the tests pin theirs).
    g_config = api.InitLoadConfigAndFonts();
    return g_config != nullptr;
}

// The first call does the loading and its result stands for the rest of the process: after a
// failure, later calls return false without another try.
bool ensure_loaded() {
    static std::once_flag once;
    std::call_once(once, [] { g_loaded = load_libraries(); });
    return g_loaded;
}

// Windows-1252 code to Unicode; the five unassigned codes keep their value.
uint32_t cp1252_unicode(int32_t code) {
    static const uint16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Only this block differs from Unicode: 0x93 takes entry 19, U+201C, while 0xE9 falls through
    // and stays U+00E9.
    if (code >= 0x80 && code < 0xA0) return high[code - 0x80];
    return static_cast<uint32_t>(code);
}

// Here loaded means that rendering was tried, not that it worked: a failed or blank glyph keeps
// rows at 0, so drawing finds no ink in it. The left and top offsets place the bitmap against the
// pen and the baseline, top counting upward; pitch is the bytes per row.
struct Glyph {
    bool loaded = false;
    SystemGlyphWidths widths{};
    int32_t left = 0, top = 0, width = 0, rows = 0, pitch = 0;
    std::vector<uint8_t> bits;  // the bi-level bitmap, rows top-down
};

// Rounds 26.6 fixed point to whole pixels, halves away from zero: 96 (1.5 pixels) gives 2 and -96
// gives -2. Negating first keeps the shift off negative values, which it would round downward.
int32_t round26(FT_Long v) { return static_cast<int32_t>(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6)); }

}  // namespace

// One open font, freed when its count falls to 0. Everything but the count and the glyphs is set
// before the font enters g_open and stays fixed afterwards.
struct SystemFont {
    // Fonts asked for with the same request share one face and its glyphs.
    std::string key;
    // Starts at 1 for the caller whose request created the font.
    int32_t references = 1;
    FT_Face face = nullptr;
    std::string file;
    SystemFontMetrics metrics{};
    bool underline = false, strike_out = false;
    int32_t underline_top = 0, underline_size = 1;  // rows below the cell top
    int32_t strike_top = 0, strike_size = 1;
    Glyph glyphs[256];
};

bool system_fonts_available() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return ensure_loaded();
}

namespace {

// The family fontconfig is asked for when the face names none.
const char* family_of_bits(uint8_t pitch_family) {
    // Fixed pitch is tested first and wins over the family bits: 0x11 gives "monospace", while
    // 0x12 gives "serif".
    if ((pitch_family & 3) == 1) return "monospace";
    switch (pitch_family & 0xF0) {
    case 0x10: return "serif";
    case 0x30: return "monospace";
    case 0x40: return "cursive";
    case 0x50: return "fantasy";
    default: return "sans-serif";
    }
}

// Has fontconfig pick the nearest installed font, so an unknown family name normally yields a
// substitute and not a failure. On success, index is the face's place within the file, since one
// file can hold several.
bool match_file(const SystemFontRequest& r, std::string* file, int* index) {
    FcPattern* pattern = api.PatternCreate();
    if (!pattern) return false;
    const char* face = r.face && r.face[0] ? r.face : family_of_bits(r.pitch_family);
    api.PatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
    // Fontconfig has its own weight scale, so the request's value is converted: 400 becomes 80 and
    // 700 becomes 200.
    api.PatternAddInteger(pattern, FC_WEIGHT, api.WeightFromOpenType(r.weight > 0 ? r.weight : 400));
    api.PatternAddInteger(pattern, FC_SLANT, r.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if ((r.pitch_family & 3) == 1) api.PatternAddInteger(pattern, FC_SPACING, FC_MONO);
    api.PatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Matching expects both substitutions first: the configuration's rules add aliases such as the
    // real families behind "sans-serif", then the defaults fill in what is still unset.
    api.ConfigSubstitute(g_config, pattern, FcMatchPattern);
    api.DefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = api.FontMatch(g_config, pattern, &result);
    api.PatternDestroy(pattern);
    if (!match) return false;
    FcChar8* path = nullptr;
    // The path belongs to the match pattern, so it is copied into the caller's string before that
    // pattern is destroyed.
    bool ok = api.PatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (ok) {
        *file = reinterpret_cast<const char*>(path);
        if (api.PatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    }
    api.PatternDestroy(match);
    return ok;
}

// Sizes the face as Windows would: a negative height is the em, a positive one the
// cell (the font's Windows ascent plus descent); a width scales the average width.
bool size_face(SystemFont* f, const SystemFontRequest& r) {
    FT_Face face = f->face;
    // The OS/2 table can be absent; the face's general ascender and descender then stand in.
    // FreeType's descender is negative below the baseline, hence the sign change, while
    // usWinDescent is already a positive distance.
    const TT_OS2* os2 = static_cast<const TT_OS2*>(api.Get_Sfnt_Table(face, FT_SFNT_OS2));
    int64_t upem = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    int64_t win_ascent = os2 ? os2->usWinAscent : face->ascender;
    int64_t win_descent = os2 ? os2->usWinDescent : -face->descender;
    // Keeps the divisor for cell heights above zero.
    if (win_ascent + win_descent <= 0) win_ascent = upem, win_descent = 0;
    // The em in 26.6 pixels.
    int64_t em26;
    // With a height of 20, 2048 units per em and a Windows cell of 2400 units, the em is 20 * 64 *
    // 2048 / 2400 = 1092, about 17 pixels. A height of -20 gives 1280, exactly 20 pixels. Zero
    // means a 16-pixel em.
    if (r.height < 0) em26 = -int64_t{r.height} * 64;
    else if (r.height > 0) em26 = int64_t{r.height} * 64 * upem / (win_ascent + win_descent);
    else em26 = 16 * 64;
    // Holds the em between 1 and 4096 pixels, whatever the request says.
    em26 = std::clamp<int64_t>(em26, 64, 64 * 4096);
    int64_t x26 = em26;
    int64_t avg_units = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
    // The horizontal size is chosen so that the average character comes out at the asked width:
    // width 8 with an average of 1024 units in a 2048-unit em gives 1024, a 16-pixel em across.
    // The vertical size is untouched.
    if (r.width > 0) x26 = std::clamp<int64_t>(int64_t{r.width} * 64 * upem / avg_units, 64, 64 * 4096);
    // At 72 dots per inch a point is one pixel, so the 26.6 pixel sizes can be passed as point
    // sizes.
    if (api.Set_Char_Size(face, x26, em26, 72, 72) != 0) return false;

    // These scales turn font units into 26.6 pixels through MulFix. They belong to the size just
    // set, so they must be read after it.
    FT_Fixed xs = face->size->metrics.x_scale, ys = face->size->metrics.y_scale;
    SystemFontMetrics& m = f->metrics;
    m.ascent = round26(api.MulFix(win_ascent, ys));
    m.descent = round26(api.MulFix(win_descent, ys));
    // The height is the sum of the rounded parts, not a rounded sum, so ascent and descent always
    // fill the cell exactly.
    m.height = m.ascent + m.descent;
    // What the cell has beyond the em: a 20-pixel cell with a 17-pixel em leaves 3.
    m.internal_leading = m.height - round26(static_cast<FT_Long>(em26));
    if (m.internal_leading < 0) m.internal_leading = 0;
    const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(api.Get_Sfnt_Table(face, FT_SFNT_HHEA));
    int64_t gap = 0;
    // The line gap counts only as far as the Windows cell has not already used it up: a gap of 67,
    // a cell of 2400 and an hhea height of 2355 leave 67 - 45 = 22 units. A negative rest becomes
    // 0.
    if (hhea) gap = hhea->Line_Gap - ((win_ascent + win_descent) - (hhea->Ascender - hhea->Descender));
    m.external_leading = gap > 0 ? round26(api.MulFix(gap, ys)) : 0;
    m.average_width = round26(api.MulFix(avg_units, xs));
    m.max_width = round26(api.MulFix(face->max_advance_width, xs));
    m.first_char = 32;
    m.last_char = 255;

    int64_t ul_pos = face->underline_position, ul_size = face->underline_thickness;
    // Font positions count upward from the baseline and rows downward from the cell top, so the
    // position is subtracted: an ascent of 16 and a position of -2 pixels give row 18.
    f->underline_top = m.ascent - round26(api.MulFix(ul_pos, ys));
    // At small sizes the thickness can round to 0; one row is the least that still shows.
    f->underline_size = std::max(1, round26(api.MulFix(ul_size, ys)));
    int64_t st_pos = os2 ? os2->yStrikeoutPosition : upem / 4, st_size = os2 ? os2->yStrikeoutSize : ul_size;
    f->strike_size = std::max(1, round26(api.MulFix(st_size, ys)));
    f->strike_top = m.ascent - round26(api.MulFix(st_pos, ys));
    return true;
}

// Returns the cached glyph, rendering it on first use; null only for a code outside 0 to 255. The
// pointer leads into the font and lasts as long as it does. Callers hold g_lock, because loading
// overwrites the face's single glyph slot.
Glyph* glyph_load(SystemFont* f, int32_t code) {
    if (code < 0 || code > 255) return nullptr;
    Glyph& g = f->glyphs[code];
    if (g.loaded) return &g;
    // Set before the attempt, so a glyph that fails to load is not tried again and keeps zero
    // widths.
    g.loaded = true;
    FT_UInt index = api.Get_Char_Index(f->face, cp1252_unicode(code));
    // A code the face lacks shows its missing-glyph box, as Windows does.
    if (api.Load_Glyph(f->face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return &g;
    FT_GlyphSlot slot = f->face->glyph;
    const FT_Bitmap& b = slot->bitmap;
    int32_t advance = round26(slot->advance.x);
    if (b.pixel_mode == FT_PIXEL_MODE_MONO && b.width > 0 && b.rows > 0) {
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int32_t>(b.width);
        g.rows = static_cast<int32_t>(b.rows);
        // Rows are stored without the padding FreeType may put after them: 10 pixels take 2 bytes.
        g.pitch = (g.width + 7) / 8;
        g.bits.resize(static_cast<size_t>(g.pitch) * static_cast<size_t>(g.rows));
        for (int32_t y = 0; y < g.rows; y++) {
            const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
            // With a negative pitch the rows are taken from the far end: of 10 rows, row 0 of the
            // copy comes from stored row 9.
            if (b.pitch < 0) src = b.buffer + static_cast<ptrdiff_t>(g.rows - 1 - y) * -b.pitch;
            std::memcpy(g.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(g.pitch), src,
                        static_cast<size_t>(g.pitch));
        }
        g.widths.a = g.left;
        g.widths.b = g.width;
    }
    // The remainder of the advance, negative when the ink reaches past it. An advance of 9 with a
    // = 1 and b = 7 leaves 1; a space has no ink, so its whole advance lands here.
    g.widths.c = advance - g.widths.a - g.widths.b;
    return &g;
}

// Does no clipping, so callers must keep x and y inside the buffer. For x = 10 it sets mask 0x20
// in the row's second byte.
void set_bit(uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    bits[static_cast<ptrdiff_t>(y) * stride + (x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
}

// Fills columns x0 up to but not including x1, over the given number of rows, cut to the bitmap on
// all four sides.
void fill_rows(uint8_t* bits, int32_t stride, int32_t width, int32_t height, int32_t x0, int32_t x1, int32_t y0,
               int32_t rows) {
    for (int32_t y = std::max(0, y0); y < std::min(height, y0 + rows); y++)
        for (int32_t x = std::max(0, x0); x < std::min(width, x1); x++) set_bit(bits, stride, x, y);
}

}  // namespace

namespace {

std::vector<SystemFont*> g_open;

// Builds a byte string that is equal exactly when the requests are, with a null face counting as
// an empty one. The zero byte ends the name so that it cannot run into the numbers, and widening
// each field to int32_t leaves no padding bytes to spoil the comparison.
std::string request_key(const SystemFontRequest& r) {
    std::string key = r.face ? r.face : "";
    int32_t fields[] = {r.height, r.width, r.weight, r.italic, r.underline, r.strike_out, r.pitch_family};
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(fields), sizeof fields);
    return key;
}

}  // namespace

SystemFont* system_font_open(const SystemFontRequest& request) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!ensure_loaded()) return nullptr;
    std::string key = request_key(request);
    for (SystemFont* open : g_open)
        if (open->key == key) {
            open->references++;
            return open;
        }
    std::string file;
    int index = 0;
    if (!match_file(request, &file, &index)) return nullptr;
    auto* f = new SystemFont;
    f->key = key;
    f->file = file;
    if (api.New_Face(g_freetype, file.c_str(), index, &f->face) != 0) {
        f->face = nullptr;
        delete f;
        return nullptr;
    }
    // Characters are looked up by Unicode value in glyph_load, so the matching character map has
    // to be selected.
    api.Select_Charmap(f->face, FT_ENCODING_UNICODE);
    if (!size_face(f, request)) {
        // The close call takes g_lock again, which works because the lock is recursive. The font
        // is not in g_open yet, so its removal there finds nothing, and the face and font are
        // freed.
        system_font_close(f);
        return nullptr;
    }
    f->underline = request.underline;
    f->strike_out = request.strike_out;
    g_open.push_back(f);
    return f;
}

// Gives back one reference; the last one frees the face, the glyphs and the font. Pointers
// obtained from system_font_metrics and system_font_file lead into the font and end with it.
void system_font_close(SystemFont* font) {
    if (!font) return;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (--font->references > 0) return;
    g_open.erase(std::remove(g_open.begin(), g_open.end(), font), g_open.end());
    if (font->face) api.Done_Face(font->face);
    delete font;
}

const SystemFontMetrics* system_font_metrics(SystemFont* font) { return font ? &font->metrics : nullptr; }

bool system_font_widths(SystemFont* font, int32_t code, SystemGlyphWidths* out) {
    if (!font) return false;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    Glyph* g = glyph_load(font, code);
    if (!g) return false;
    *out = g->widths;
    return true;
}

void system_font_draw_mono(SystemFont* font, int32_t code, uint8_t* bits, int32_t stride, int32_t width,
                           int32_t height, int32_t x, int32_t y) {
    if (!font || !bits) return;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    Glyph* g = glyph_load(font, code);
    if (!g) return;
    // The baseline lies ascent rows below the cell top and the bitmap starts top rows above it: y
    // = 0, ascent 16 and top 12 put the first ink row at 4.
    int32_t gx = x + g->left, gy = y + font->metrics.ascent - g->top;
    for (int32_t row = 0; row < g->rows; row++) {
        int32_t ty = gy + row;
        if (ty < 0 || ty >= height) continue;
        const uint8_t* src = g->bits.data() + static_cast<size_t>(row) * static_cast<size_t>(g->pitch);
        for (int32_t col = 0; col < g->width; col++) {
            int32_t tx = gx + col;
            if (tx < 0 || tx >= width) continue;
            if (src[col >> 3] & (0x80u >> (col & 7))) set_bit(bits, stride, tx, ty);
        }
    }
    // The lines span the whole advance and not just the ink, so they run on through spaces and
    // join from one character to the next.
    int32_t advance = g->widths.a + g->widths.b + g->widths.c;
    if (font->underline) fill_rows(bits, stride, width, height, x, x + advance, y + font->underline_top,
                                   font->underline_size);
    if (font->strike_out) fill_rows(bits, stride, width, height, x, x + advance, y + font->strike_top,
                                    font->strike_size);
}

const char* system_font_file(const SystemFont* font) { return font ? font->file.c_str() : ""; }

// The callback runs with g_lock held; since the lock is recursive, it may open or measure fonts on
// the same thread. The family pointer it receives is valid only during that call.
void system_font_list(const char* family, void (*each)(const SystemFontFace& face, void* user), void* user) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!ensure_loaded()) return;
    FcPattern* pattern = api.PatternCreate();
    FcObjectSet* objects = api.ObjectSetCreate();
    if (!pattern || !objects) {
        if (pattern) api.PatternDestroy(pattern);
        if (objects) api.ObjectSetDestroy(objects);
        return;
    }
    if (family) api.PatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    api.ObjectSetAdd(objects, FC_FAMILY);
    // Without a family only names are requested, so weight and slant keep their defaults below and
    // each family's faces collapse into one entry.
    if (family) {
        api.ObjectSetAdd(objects, FC_WEIGHT);
        api.ObjectSetAdd(objects, FC_SLANT);
    }
    FcFontSet* set = api.FontList(g_config, pattern, objects);
    struct Entry {
        std::string family;
        int32_t weight;
        bool italic;
    };
    std::vector<Entry> entries;
    for (int i = 0; set && i < set->nfont; i++) {
        FcChar8* name = nullptr;
        if (api.PatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch || !name) continue;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        api.PatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        api.PatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
        entries.push_back({reinterpret_cast<const char*>(name), api.WeightToOpenType(weight), slant != FC_SLANT_ROMAN});
    }
    // The names were copied into entries, so the set that owns them can go now.
    if (set) api.FontSetDestroy(set);
    api.ObjectSetDestroy(objects);
    api.PatternDestroy(pattern);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.family != b.family) return a.family < b.family;
        if (a.weight != b.weight) return a.weight < b.weight;
        return a.italic < b.italic;
    });
    // Removing duplicates this way only compares neighbours, so it relies on the sort above using
    // the same three fields.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) {
                                  return a.family == b.family && a.weight == b.weight && a.italic == b.italic;
                              }),
                  entries.end());
    for (const Entry& e : entries) each({e.family.c_str(), e.weight, e.italic}, user);
}

}  // namespace plat
