/*
 * Fills a connected area of the current draw image with a colour gradient. The keyword first reads
 * all its arguments into stops and options, then runs a flood fill that only finds the area, and
 * paints the gradient into a temporary 24-bit image as large as that area's bounds. A mask of the
 * filled pixels goes with this image when it is blitted back. The two centre cells are held by
 * reference and both temporary images belong to the keyword, so each exit after the arguments are
 * read has to give back what exists by then.
 */
#include "graphics/draw_gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/math_keywords.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/draw_keywords.h"
#include "graphics/flood_region.h"
#include "graphics/image_object.h"

namespace {

constexpr int32_t GRADIENT_STOPS = 255;

// One colour run: start and end in the byte order of a 24-bit pixel, and the part of the
// gradient's length it takes, where 1 is the whole.
struct gradient_stop {
    double start[3], end[3];  // blue, green, red
    double share;
};

void channels(uint32_t rgb, double* c) {
    c[0] = rgb & 255, c[1] = (rgb >> 8) & 255, c[2] = (rgb >> 16) & 255;
}

// Walks along the stops, taking each passed share off p, then mixes within the stop reached. With
// shares 0.5 and 0.5, p = 0.75 leaves 0.25 in the second stop, so t is 0.5. Needs at least one
// stop and shares above 0 because of the division. Past the last share t exceeds 1 and the
// channels can leave 0..255, so the result must go through one of the byte conversions.
void gradient_colour_at(const std::vector<gradient_stop>& stops, double p, double* out) {
    size_t i = 0;
    while (i + 1 < stops.size() && p > stops[i].share) {
        p -= stops[i].share;
        i++;
    }
    double t = p / stops[i].share;
    for (int c = 0; c < 3; c++) out[c] = stops[i].start[c] * (1 - t) + stops[i].end[c] * t;
}

uint8_t gradient_quantize(double v, int32_t random_amount) {
    // Written as a negated test so that NaN also gives 0.
    if (!(v >= 0)) return 0;
    if (v >= 255) return 255;
    // In random_amount percent of the cases the value is cut and 0 or 1 is added at random: 100.4
    // becomes 100 or 101. As v is below 255 here, the sum cannot pass 255. Otherwise it is rounded
    // to the nearest byte.
    if (random_amount > 0 && static_cast<int32_t>(random_draw() % 100) < random_amount)
        return static_cast<uint8_t>(static_cast<int32_t>(v) + (random_draw() & 1));
    return static_cast<uint8_t>(std::floor(v + 0.5));
}

// Cuts the fraction off instead of rounding, unlike gradient_quantize: 99.9 gives 99.
uint8_t plain_byte(double v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

void kw_drawgradient(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    image_object* cur = image_get_current(ctx);
    int32_t x = coord_pop_x(ctx, &n), y = coord_pop_y(ctx, &n);
    bool radial = false, edge = false, dither = false;
    int32_t random_amount = 0;
    uint32_t edge_colour = 0;
    double angle = 0;
    value_cell centre_x = NIL_CELL, centre_y = NIL_CELL;  // hold references
    std::vector<gradient_stop> stops;
    double shares = 0;
    // Words and stops may come in any order. Anything that is not one of the known words is read
    // as the start of a stop.
    while (n > 0) {
        value_cell a = ctx->stack_top[0];
        if (arg_is_word(a, "edge")) {
            vm_pop(ctx), n--;
            edge = true;
            edge_colour = color_pop_arg(ctx, &n);
        } else if (arg_is_word(a, "dither")) {
            vm_pop(ctx), n--;
            dither = true;
        } else if (arg_is_word(a, "random")) {
            vm_pop(ctx), n--;
            dither = true;
            random_amount = 0;
            if (n > 0) {
                random_amount = arg_plain_int(ctx, ctx->stack_top[0]);
                vm_pop(ctx), n--;
            }
        } else if (arg_is_word(a, "sphere")) {
            vm_pop(ctx), n--;
            radial = true;
            if (n >= 2 && coord_is_numeric(ctx->stack_top[0]) && coord_is_numeric(ctx->stack_top[1])) {
                // A repeated word replaces the centre, so the old references go first. The new
                // cells get their own references before the pops, since the stack slots then no
                // longer hold them.
                cell_release(centre_x);
                cell_release(centre_y);
                centre_x = ctx->stack_top[0], centre_y = ctx->stack_top[1];
                cell_addref(centre_x);
                cell_addref(centre_y);
                vm_pop(ctx), vm_pop(ctx), n -= 2;
            }
        } else if (arg_is_word(a, "angle")) {
            vm_pop(ctx), n--;
            // The later of the two words sphere and angle decides whether the gradient is radial
            // or linear.
            radial = false;
            angle = 0;
            if (n > 0) {
                angle = cell_to_double(ctx, ctx->stack_top[0]) * 0.017453292519943295;
                vm_pop(ctx), n--;
            }
        } else {
            gradient_stop s{};
            // A single colour serves as both ends, giving a plain run. The share is a percentage;
            // when the arguments end before it, the stop takes what is left, so after 30 percent
            // it gets 0.7. If nothing is left its share is 0 and it is not stored.
            uint32_t from = color_pop_arg(ctx, &n), to = from;
            if (n > 0) to = color_pop_arg(ctx, &n);
            if (n > 0) {
                s.share = cell_to_double(ctx, ctx->stack_top[0]) * 0.01;
                vm_pop(ctx), n--;
            } else {
                s.share = 1 - shares;
            }
            channels(from, s.start);
            channels(to, s.end);
            // The table holds 255 stops; further stops are read and left out.
            if (s.share > 0 && stops.size() < static_cast<size_t>(GRADIENT_STOPS)) {
                shares += s.share;
                stops.push_back(s);
            }
        }
    }
    if (!cur || !cur->dc) {
        cell_release(centre_x);
        cell_release(centre_y);
        return;
    }
    if (stops.empty()) {
        // Without a usable stop the gradient runs from the image's draw colour to its background
        // colour.
        gradient_stop s{};
        channels(cur->text.colour, s.start);
        channels(cur->text.back_colour, s.end);
        s.share = 1;
        stops.push_back(s);
    }

    // The area: the connected pixels of the seed's colour, or up to the edge colour.
    const rect16 clip = cur->text.clip_rect;
    flood_state st{};
    // Exchanges the lowest and the third byte for the flood fill: 0x112233 becomes 0x332211.
    uint32_t edge_ref = (edge_colour & 255) << 16 | (edge_colour & 0xFF00) | ((edge_colour >> 16) & 255);
    draw_flood_begin(ctx, &st, cur, x, y, clip.right - clip.left + 1, clip.bottom - clip.top + 1, edge ? 1 : 0,
                     edge_ref, 0);
    // A seed outside the image or the clip rectangle, or on the edge colour, fills
    // nothing: nothing is drawn, and the bounds (the seed alone) name no filled pixel.
    int64_t seed_x = int64_t{x} - clip.left, seed_y = int64_t{y} - clip.top;
    plat::Surface* res = st.result ? st.result->dc : nullptr;
    bool seeded = res && seed_x >= 0 && seed_y >= 0 && seed_x < res->width && seed_y < res->height &&
                  plat::surface_get_raw(res, static_cast<int32_t>(seed_x), static_cast<int32_t>(seed_y)) == 1;
    if (!seeded) {
        image_destroy_temp(&st.result);
        cell_release(centre_x);
        cell_release(centre_y);
        return;
    }
    int32_t left = st.bounds.left, top = st.bounds.top;
    int32_t W = st.bounds.right - left + 1, H = st.bounds.bottom - top + 1;
    uint32_t gh = image_create_filled(ctx, W, H, 24, 0xFF00FF);
    image_object* g = image_of(gh);
    if (g && g->dc && st.result && st.result->dc) {
        // Mask rows hold one bit per pixel and are padded to 4 bytes: a width of 33 needs 8 bytes.
        int32_t mstride = (W + 31) / 32 * 4;
        std::vector<uint8_t> mask(static_cast<size_t>(mstride) * static_cast<size_t>(H));
        for (int32_t j = 0; j < H; j++)
            for (int32_t k = 0; k < W; k++) {
                uint32_t filled = plat::surface_get_raw(st.result->dc, left - clip.left + k, top - clip.top + j);
                // Marks the pixels that are not part of the area, leftmost pixel in the highest
                // bit: column 10 is 0x20 in byte 1.
                if (filled != 1) mask[static_cast<size_t>(j) * mstride + k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
            }
        image_create_mask(g, mask.data());

        int32_t cx = 0, cy = 0;
        double R = 0;
        if (radial) {
            cx = coord_cell_to_x_placed(ctx, centre_x, W, nullptr);
            cy = coord_cell_to_y_placed(ctx, centre_y, H, nullptr);
            // R is the distance from the centre to the farthest corner of the bounds, so positions
            // inside them stay within 0..1.
            for (int64_t px : {int64_t{0}, int64_t{W} - 1})
                for (int64_t py : {int64_t{0}, int64_t{H} - 1}) {
                    double dx = static_cast<double>(cx - px), dy = static_cast<double>(cy - py);
                    R = std::max(R, std::sqrt(dx * dx + dy * dy));
                }
        }
        // The sizes of sine and cosine weigh the two axes and their signs turn an axis round.
        // Angle 0 runs left to right, 90 top to bottom, 180 right to left.
        double s = std::fabs(std::sin(angle)), c = std::fabs(std::cos(angle));
        bool flip_y = std::sin(angle) < 0, flip_x = std::cos(angle) < 0;
        static const double S = [] {
            double sum = 0;
            for (int J = 0; J < 3; J++)
                for (int K = 0; K < 3; K++) sum += std::sqrt(static_cast<double>(J * J + K * K));
            return sum;
        }();
        // Two spare columns take the error that the last pixels pass to the right. Only three rows
        // are kept, used in turn, since error reaches at most two rows down.
        size_t rw = static_cast<size_t>(W) + 2;
        std::vector<double> err(dither ? 3 * rw * 3 : 0);
        auto err_at = [&](int32_t row, size_t col) -> double* { return &err[((row % 3) * rw + col) * 3]; };
        for (int32_t j = 0; j < H; j++) {
            uint8_t* row = plat::surface_row(g->dc, j);
            for (int32_t k = 0; k < W; k++) {
                double pos;
                if (radial) {
                    int64_t dx = int64_t{cx} - k, dy = int64_t{cy} - j;
                    // A single-pixel area has R = 0: its pixel takes the first colour.
                    pos = R > 0 ? std::sqrt(static_cast<double>(dx * dx + dy * dy)) / R : 0;
                } else {
                    // An area one pixel wide or high has no extent along that axis.
                    double fy = H > 1 ? static_cast<double>(j) / (H - 1) : 0;
                    double fx = W > 1 ? static_cast<double>(k) / (W - 1) : 0;
                    if (flip_y && H > 1) fy = 1 - fy;
                    if (flip_x && W > 1) fx = 1 - fx;
                    pos = s * fy + c * fx;
                }
                double col[3];
                gradient_colour_at(stops, pos, col);
                uint8_t* p = row + 3 * static_cast<ptrdiff_t>(k);
                for (int ch = 0; ch < 3; ch++) {
                    if (!dither) {
                        p[ch] = plain_byte(col[ch]);
                        continue;
                    }
                    double v = col[ch] + err_at(j, static_cast<size_t>(k))[ch];
                    uint8_t b = gradient_quantize(v, random_amount);
                    p[ch] = b;
                    // The rounding error goes to the eight pixels right, below and diagonally
                    // below in the 3 by 3 block. The weights are their distances divided by S,
                    // about 14.71, so they add up to 1 and no error is lost within the buffer.
                    double diff = v - b;
                    for (int J = 0; J < 3; J++)
                        for (int K = 0; K < 3; K++) {
                            if (J == 0 && K == 0) continue;
                            err_at(j + J, static_cast<size_t>(k + K))[ch] +=
                                diff * std::sqrt(static_cast<double>(J * J + K * K)) / S;
                        }
                }
            }
            // The finished row is cleared because the same storage serves as row j + 3.
            if (dither) std::fill(err_at(j, 0), err_at(j, 0) + rw * 3, 0.0);
        }
        paint_dirty_rect_hook(ctx, left, top, left + W - 1, top + H - 1, false);
        image_blit(ctx, cur, left, top, W, H, g, 0, 0, plat::RasterOp::copy);
        draw_refresh(ctx);
    }
    image_destroy_temp(&g);
    image_destroy_temp(&st.result);
    cell_release(centre_x);
    cell_release(centre_y);
}
