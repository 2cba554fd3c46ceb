/*
 * Turns the layout words of a script into a pixel rectangle on the page, in two stages. The first
 * walks the arguments from the top of the stack and packs each position or length into one double
 * whose range tells its unit, so no printer is needed yet. The second decodes those doubles with
 * the page's resolution and printable size. Lengths are settled before positions there, because
 * centring and far alignment depend on the final size.
 */
#include "system/print/print_layout.h"

#include <algorithm>
#include <cmath>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "graphics/coord_args.h"

namespace {

// The values are indexes into LAYOUT_WORDS, whose slot 0 is empty; a new word goes into both at
// the same place, and the count 9 in print_parse_layout grows with them.
enum layout_word { W_BESTFIT = 1, W_POSITION, W_POSITIONPERCENT, W_POSITIONPIXELS, W_SIZE, W_SIZEPERCENT, W_SIZEPIXELS,
                   W_STRETCH };
const char* const LAYOUT_WORDS[] = {nullptr, "bestfit", "position", "positionpercent", "positionpixels",
                                    "size", "sizepercent", "sizepixels", "stretch"};
option_table g_layout_table{0, LAYOUT_WORDS, 0};

// Multiplies a length in centimetres to give inches: 10 becomes 3.937.
constexpr double CM_PER_INCH = 0.3937;

bool is_number(value_cell c) { return coord_is_numeric(c); }

// One position value: a number, or a placement word of its axis.
double position_value(script_context* ctx, value_cell c, bool x) {
    if (coord_is_word_center(c)) return LAYOUT_CENTER;
    if (x ? coord_is_word_left(c) : coord_is_word_top(c)) return LAYOUT_NEAR;
    if (x ? coord_is_word_right(c) : coord_is_word_bottom(c)) return LAYOUT_FAR;
    // Text that is neither a number nor a word of this axis lands on 0, the near edge.
    return is_number(c) ? cell_to_double(ctx, c) : 0.0;
}

// Decodes a length: pixels, inches or percent of the printable length.
double decode_length(double v, double res, double full) {
    // With res 300 and full 2400, 150 stays 150 pixels, -2 is 2 inches or 600 pixels, and
    // -10000050 is 50 percent or 1200 pixels.
    if (v >= 0) return v;
    if (v > LAYOUT_PERCENT) return -v * res;
    return -(v - LAYOUT_PERCENT) * full / 100.0;
}

double decode_position(double v, double res, double full, double size) {
    if (v >= 0) return v;
    // The three reserved words lie above LAYOUT_PERCENT, so decode_length would read them as
    // millions of inches; they have to be picked out first. A picture larger than the page is held
    // at 0 instead of starting at a negative position.
    auto word = static_cast<int64_t>(v);
    if (word == static_cast<int64_t>(LAYOUT_CENTER)) return std::max((full - size) * 0.5, 0.0);
    if (word == static_cast<int64_t>(LAYOUT_NEAR)) return 0;
    if (word == static_cast<int64_t>(LAYOUT_FAR)) return std::max(full - size, 0.0);
    return decode_length(v, res, full);
}

}  // namespace

print_layout print_parse_layout(script_context* ctx, int32_t n) {
    print_layout l{LAYOUT_SCALE, 0, 0, 1, 1};
    bool metric = sysvar_int_value(ctx, SV_printmetric, 0) != 0;
    double unit = metric ? CM_PER_INCH : 1.0;
    int32_t i = 0;
    while (i < n) {
        value_cell a = ctx->stack_top[i++];
        int32_t left = n - i;
        int32_t kind = arg_option_index(&g_layout_table, 9, a);
        switch (kind) {
        case W_BESTFIT:
            l.mode = LAYOUT_BESTFIT;
            l.w = l.h = LAYOUT_FULL;
            break;
        case W_STRETCH:
            l.mode = LAYOUT_STRETCH;
            l.w = l.h = LAYOUT_FULL;
            break;
        case W_POSITION:
        case W_POSITIONPERCENT:
        case W_POSITIONPIXELS: {
            // The position leaves the size as it is: scale factors still scale.
            l.x = l.y = 0;
            // With fewer than two values left the position stays 0, 0 and a single leftover value
            // is read by the next round as an argument of its own.
            if (left < 2) break;
            double v[2] = {position_value(ctx, ctx->stack_top[i], true),
                           position_value(ctx, ctx->stack_top[i + 1], false)};
            i += 2;
            for (double& e : v) {
                // Zero and the negative codes of the placement words pass through unchanged. A
                // positive 2 becomes -2 for inches, and 50 percent becomes -10000050.
                if (e <= 0) continue;
                if (kind == W_POSITION) e = -e * unit;
                else if (kind == W_POSITIONPERCENT) e = LAYOUT_PERCENT - e;
            }
            l.x = v[0], l.y = v[1];
            break;
        }
        case W_SIZE:
        case W_SIZEPERCENT:
        case W_SIZEPIXELS: {
            // A bestfit or stretch given earlier keeps its mode and takes this size as its area.
            // In the other order the later word sets the area back to the full page.
            if (l.mode == LAYOUT_SCALE) l.mode = LAYOUT_PLACED;
            if (left < 2) {
                l.w = l.h = LAYOUT_FULL;
                break;
            }
            double va = cell_to_double(ctx, ctx->stack_top[i]), vb = cell_to_double(ctx, ctx->stack_top[i + 1]);
            i += 2;
            if (kind == W_SIZE) l.w = -va * unit, l.h = -vb * unit;
            else if (kind == W_SIZEPERCENT) l.w = LAYOUT_PERCENT - va, l.h = LAYOUT_PERCENT - vb;
            else l.w = va, l.h = vb;
            break;
        }
        default:
            l.mode = LAYOUT_SCALE;
            l.w = l.h = cell_to_double(ctx, a);
            // One factor serves both axes; a second is taken only when it is a number, so a
            // following layout word isn't swallowed.
            if (i < n && is_number(ctx->stack_top[i])) l.h = cell_to_double(ctx, ctx->stack_top[i++]);
            break;
        }
    }
    arg_drop(ctx, n);
    return l;
}

bool print_layout_rect(const print_page_metrics& page, const print_layout& layout, int32_t picture_w,
                       int32_t picture_h, print_rect* out) {
    // A picture without a size keeps a square aspect: nothing divides by zero.
    double W = picture_w > 0 ? picture_w : 1, H = picture_h > 0 ? picture_h : 1;
    double rx = page.res_x > 0 ? page.res_x : 1, ry = page.res_y > 0 ? page.res_y : 1;
    double w = layout.w, h = layout.h;
    int32_t mode = layout.mode;
    // A factor of 0.5 on an 800 pixel picture becomes 400 pixels. Zero and negative factors aren't
    // multiplied and go on to decode_length as they are.
    if (mode == LAYOUT_SCALE) {
        if (w > 0) w *= W;
        if (h > 0) h *= H;
        mode = LAYOUT_PLACED;
    }
    w = decode_length(w, rx, page.width);
    h = decode_length(h, ry, page.height);
    if (w == 0 && h == 0) return false;
    // The missing side is worked out in inches: a 200 x 100 picture with h 300 at 600 x 300 pixels
    // per inch is 1 inch high, so 2 inches or 1200 pixels wide.
    if (w == 0) w = h / H * rx * W / ry;
    else if (h == 0) h = w / W * ry * H / rx;
    if (mode == LAYOUT_BESTFIT) {
        // The area's shape in inches decides which side limits the picture, so that
        // unequal resolutions never push it past the page.
        if ((w / rx) / (h / ry) >= W / H) w = h / H * rx * W / ry;
        else h = w / W * ry * H / rx;
    }
    double x = decode_position(layout.x, rx, page.width, w);
    double y = decode_position(layout.y, ry, page.height, h);
    // Clamping keeps the cast within the int32_t range, and a NaN becomes 0.
    auto cut = [](double v) {
        if (!(v == v)) return int32_t{0};
        return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483647.0, 2147483647.0));
    };
    *out = print_rect{cut(x), cut(y), cut(x + w), cut(y + h)};
    return true;
}
