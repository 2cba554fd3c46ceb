// System fonts: installed fonts found by face name through fontconfig and rendered by
// FreeType, measured and drawn as the program's Windows-style font calls expect. Both
// libraries are loaded on the first use of a system font, so a script that draws no
// text starts without them.
#pragma once
#include <cstdint>

namespace plat {

// What a script asks of a font (the fields of a Windows font description).
struct SystemFontRequest {
    const char* face;      // family name; empty: by the family bits, else sans-serif
    int32_t height;        // < 0: character (em) height; > 0: cell height; 0: default
    int32_t width;         // average character width, 0 for the face's own
    int32_t weight;        // 100 to 900, 0 = 400
    bool italic, underline, strike_out;
    uint8_t pitch_family;  // pitch in the low nibble (1 fixed), family in the high
};

// The text metrics of a font, in pixels.
struct SystemFontMetrics {
    int32_t height, ascent, descent;
    int32_t internal_leading, external_leading;
    int32_t average_width, max_width;
    int32_t first_char, last_char;  // the Windows-1252 codes the font answers for
};

// The widths of one character: blank before the ink, the ink, blank after it (the
// pen moves by all three).
struct SystemGlyphWidths {
    int32_t a, b, c;
};

struct SystemFont;

// Whether FreeType and fontconfig could be loaded.
bool system_fonts_available();
// Stands in for CreateFontIndirect: the installed font that matches best, at the
// size asked; null when the libraries or any font are missing. Fonts asked for alike
// share one face and its rendered glyphs until the last of them is closed.
SystemFont* system_font_open(const SystemFontRequest& request);
// Stands in for DeleteObject on a font.
void system_font_close(SystemFont* font);
// Stands in for GetTextMetrics.
const SystemFontMetrics* system_font_metrics(SystemFont* font);
// Stands in for GetCharABCWidths of one Windows-1252 code, hinted for bi-level output.
bool system_font_widths(SystemFont* font, int32_t code, SystemGlyphWidths* out);
// Stands in for TextOut of one character in white on black, bi-level: sets the ink
// bits of a 1-bit buffer (rows top-down, `stride` bytes each, most significant bit
// first) for a pen at x and a cell whose top row is y; clipped to width x height.
void system_font_draw_mono(SystemFont* font, int32_t code, uint8_t* bits, int32_t stride, int32_t width,
                           int32_t height, int32_t x, int32_t y);
// The font file fontconfig chose (for tests and the font list).
const char* system_font_file(const SystemFont* font);

// One installed face, as the font list reports it.
struct SystemFontFace {
    const char* family;
    int32_t weight;  // 100 to 900
    bool italic;
};
// Stands in for EnumFontFamilies: every installed face of the family, or one entry
// per family when family is null; sorted by family, then weight and slant.
void system_font_list(const char* family, void (*each)(const SystemFontFace& face, void* user), void* user);

}  // namespace plat
