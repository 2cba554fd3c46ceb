/*
 * Keeps the table of colour names and converts between packed 0xRRGGBB colours and hue, saturation
 * and brightness. The table is a script ARRAY held in one variable: color_names_init fills it,
 * color_names_forget lets go of it, and the find, set and remove calls in between do nothing once
 * it is not live. The two conversions share no state and can be called at any time.
 */
#include "graphics/color_names.h"

#include <cmath>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/object_table.h"

namespace {

// The dictionary: an ARRAY keyed by the interned names. Nil until the table is made.
value_cell color_name_dictionary = NIL_CELL;

struct named_colour {
    const char* name;
    uint32_t value;
};

// In the order they are entered.
constexpr named_colour BUILT_IN[] = {
    {"black", 0x000000},      {"blue", 0x0000AA},       {"brown", 0xAA5500},       {"cream", 0xFFFBF0},
    {"cyan", 0x00AAAA},       {"darkblue", 0x000080},   {"darkcyan", 0x008080},    {"darkgray", 0x555555},
    {"darkgrey", 0x555555},   {"darkgreen", 0x008000},  {"darkmagenta", 0x800080}, {"darkred", 0x800000},
    {"gray", 0x808080},       {"grey", 0x808080},       {"green", 0x00AA00},       {"lightblue", 0x0000FF},
    {"lightcyan", 0x00FFFF},  {"lightgray", 0xC0C0C0},  {"lightgrey", 0xC0C0C0},   {"lightgreen", 0x00FF00},
    {"lightmagenta", 0xFF00FF}, {"lightred", 0xFF0000}, {"magenta", 0xAA00AA},     {"mediumgray", 0xA0A0A4},
    {"mediumgrey", 0xA0A0A4}, {"moneygreen", 0xC0DCC0}, {"red", 0xAA0000},         {"skyblue", 0xA6CAF0},
    {"white", 0xFFFFFF},      {"yellow", 0xFFFF00},     {"aqua", 0x00FFFF},        {"fuchsia", 0xFF00FF},
    {"lime", 0x00FF00},       {"maroon", 0x800000},     {"navy", 0x000080},        {"olive", 0x808000},
    {"purple", 0x800080},     {"silver", 0xC0C0C0},     {"teal", 0x008080},
};
// Stops the build when an entry is added or lost without this count being changed.
static_assert(sizeof(BUILT_IN) / sizeof(BUILT_IN[0]) == 39);

}  // namespace

// Makes a fresh array on each call, so names a script added or removed earlier do not carry over.
void color_names_init() {
    color_name_dictionary = array_new();
    for (const named_colour& c : BUILT_IN)
        array_set(&color_name_dictionary, cell_ref(string_intern_literal(c.name)), cell_from_int64(c.value));
}

// Only clears the variable and releases nothing, because the table that holds the array is going
// away.
void color_names_forget() { color_name_dictionary = NIL_CELL; }

bool color_name_find(value_cell name, uint32_t* value) {
    // Without a live dictionary no name is known. When false is returned, *value is left
    // untouched.
    if (!obj_live_of_kind(color_name_dictionary, OBJ_ARRAY)) return false;
    value_cell* v = array_find(&color_name_dictionary, name);
    if (!v) return false;
    *value = static_cast<uint32_t>(cell_int64(*v));
    return true;
}

void color_name_set(value_cell name, value_cell value) {
    if (!obj_live_of_kind(color_name_dictionary, OBJ_ARRAY)) return;
    array_set(&color_name_dictionary, name, value);
}

void color_name_remove(script_context* ctx, value_cell name) {
    if (!obj_live_of_kind(color_name_dictionary, OBJ_ARRAY)) return;
    array_remove(ctx, &color_name_dictionary, name);
}

uint32_t color_hsb_to_rgb(double h, double s, double v) {
    if (std::isfinite(h)) {
        // fmod keeps the sign, so -30 stays -30 and then becomes 330. Adding 360 to a tiny
        // negative hue can round to exactly 360, which the last test brings back to 0.
        h = std::fmod(h, 360.0);
        if (h < 0) h += 360.0;
        if (h >= 360.0) h = 0;
    } else {
        h = 0;
    }
    s *= 0.01;
    v *= 0.01;
    double rgb[3];
    // Written as a negation so that a NaN saturation also gives a grey.
    if (!(s > 0)) {
        rgb[0] = rgb[1] = rgb[2] = v;
    } else {
        double h6 = h / 60;
        double i = std::floor(h6), f = h6 - i;
        double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        // One row for each 60-degree sector, naming which of v, p, q, t becomes red, green and
        // blue. Hue 30 at full saturation and brightness lies in sector 0 with f = 0.5, so p = 0
        // and t = 0.5; the row {0, 3, 1} picks 1, 0.5, 0, which gives 0xFF8000.
        static constexpr int PICK[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};
        double val[4] = {v, p, q, t};
        const int* k = PICK[static_cast<int>(i) % 6];
        for (int c = 0; c < 3; c++) rgb[c] = val[k[c]];
    }
    uint32_t out = 0;
    for (double c : rgb) {
        double x = c * 255;
        // Rounds to the nearest value, 127.5 becoming 128. NaN and negatives become 0 and large
        // values 255 before the cast, which is undefined for a double out of range.
        uint32_t b = !(x >= 0) ? 0 : static_cast<uint32_t>(std::fmin(255.0, std::trunc(x + 0.5)));
        out = out << 8 | b;
    }
    return out;
}

// 0xAA5500 has channels 170, 85 and 0: saturation is 100, hue (85 - 0) / 170 * 60 = 30, and
// brightness about 66.7.
void color_rgb_to_hsb(uint32_t colour, double* hue, double* saturation, double* brightness) {
    constexpr double K = 0.00392156862745098;
    double r = ((colour >> 16) & 255) * K, g = ((colour >> 8) & 255) * K, b = (colour & 255) * K;
    double mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
    double hh = 0, ss = 0;
    // Black would divide by zero, so its hue and saturation stay 0. A grey has no largest channel
    // to take a hue from and keeps hue 0.
    if (mx != 0) {
        ss = (mx - mn) / mx * 100;
        if (mx != mn) {
            double d = mx - mn;
            if (r == mx) hh = (g - b) / d;
            else if (g == mx) hh = (b - r) / d + 2;
            else hh = (r - g) / d + 4;
            hh *= 60;
            // Happens when red is largest and blue exceeds green: 0xFF0080 gives about -30.1,
            // which becomes 329.9.
            if (hh < 0) hh += 360;
        }
    }
    // A caller may pass null for a part it does not need.
    if (hue) *hue = hh;
    if (saturation) *saturation = ss;
    if (brightness) *brightness = mx * 100;
}
