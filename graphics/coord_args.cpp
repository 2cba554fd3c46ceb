#include "graphics/coord_args.h"

#include <cmath>
#include <cstring>

#include "engine/measure.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "graphics/image_object.h"

namespace {

bool word_is(value_cell c, const char* word) {
    int32_t len = 0;
    const uint8_t* p = obj_bytes(c, &len);
    if (!p || static_cast<size_t>(len) != std::strlen(word)) return false;
    for (int32_t i = 0; i < len; i++) {
        uint8_t ch = p[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch + 32);
        if (ch != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

double placed(script_context* ctx, value_cell c, int32_t size, int32_t* kind, bool x_axis) {
    if (kind) *kind = 0;
    if (const auto* m = obj_record<measure_object>(c, OBJ_MEASURE)) {
        image_object* im = image_get_current(ctx);
        double ppi = im ? (x_axis ? im->text.resolution_x : im->text.resolution_y) : 96;
        double extent = im ? (x_axis ? image_header_width(im) : image_header_height(im)) : 0;
        return measure_pixels(m, ppi, extent);
    }
    if (obj_live_of_kind(c, OBJ_STRING)) {
        int32_t k = 0;
        if (word_is(c, "center") || word_is(c, "centre")) k = 1;
        else if (word_is(c, x_axis ? "left" : "top")) k = 2;
        else if (word_is(c, x_axis ? "right" : "bottom")) k = 3;
        if (k) {
            if (kind) *kind = k;
            image_object* im = image_get_current(ctx);
            if (!im) return 0;
            const rect16& r = im->text.clip_rect;
            int32_t lo = x_axis ? r.left : r.top, hi = x_axis ? r.right : r.bottom;
            if (k == 1) return lo + (hi - lo - size + 1) / 2;
            return k == 2 ? lo : hi - size + 1;
        }
    }
    return cell_to_double(ctx, c);
}

int32_t placed_int(script_context* ctx, value_cell c, int32_t size, int32_t* kind, bool x_axis) {
    if (kind) *kind = 0;
    if (cell_is_integer(c))
        return cell_is_int(c) ? static_cast<int32_t>(c.lo) : static_cast<int32_t>(cell_to_int(ctx, c));
    double v = std::trunc(placed(ctx, c, size, kind, x_axis));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return v > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

double coord_cell_to_x_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed(ctx, c, size, word_kind, true);
}
double coord_cell_to_y_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed(ctx, c, size, word_kind, false);
}
int32_t coord_cell_to_x_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed_int(ctx, c, size, word_kind, true);
}
int32_t coord_cell_to_y_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind) {
    return placed_int(ctx, c, size, word_kind, false);
}
int32_t coord_cell_to_x(script_context* ctx, value_cell c) { return placed_int(ctx, c, 0, nullptr, true); }
int32_t coord_cell_to_y(script_context* ctx, value_cell c) { return placed_int(ctx, c, 0, nullptr, false); }
