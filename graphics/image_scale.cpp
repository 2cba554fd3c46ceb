/*
 * Draws a block of one image onto another at a different size. A placement by corners is first cut
 * to the clip rectangle and the target, with the source block cut in proportion, and then goes to
 * the scaled blit. That blit usually builds a temporary image of just the visible window of the
 * scaled picture, averaging source pixels when either side does not grow and stretching otherwise,
 * and leaves the final drawing to image_blit. The averagers read source rows through a callback,
 * so a surface and a converted band of rows look the same to them.
 */
#include "graphics/image_scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/context.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "graphics/image_object.h"
#include "platform/parallel_rows.h"

namespace {

// The covered span of one output column (or row): source pixels c0..c1 with the
// weights of the first and the last.
struct span {
    // Both ends are inclusive, and pixels between them count with weight 1.
    int32_t c0, c1;
    double w0, w1;
};

// Spans of outputs first..first+count-1 of a scale with factor f; the running sum
// starts at 0 and grows by f per output, as the whole picture's would.
std::vector<span> spans(double f, int32_t first, int32_t count) {
    std::vector<span> out(static_cast<size_t>(std::max(count, 0)));
    double x0 = 0;
    // Adding f step by step repeats the rounding of a full pass. A product first * f could differ
    // in its last bits, and a partly clipped picture would then not match the same columns of a
    // full one.
    for (int32_t k = 0; k < first; k++) x0 += f;
    for (int32_t k = 0; k < count; k++) {
        // With f = 1.5, output 0 covers 0 to 1.5: pixel 0 with weight 1 and pixel 1 with 0.5.
        // Output 1 covers 1.5 to 3: pixel 1 with 0.5 and pixel 2 with 1.
        double x1 = x0 + f;
        span s;
        double c0 = std::trunc(x0), c1 = std::trunc(x1);
        s.w0 = 1 - (x0 - c0);
        s.w1 = x1 - c1;
        // A span that ends exactly on a pixel border takes nothing from the pixel after it. The
        // end moves back to the last covered pixel, which then counts in full.
        if (s.w1 == 0) {
            c1 -= 1;
            s.w1 = 1;
        }
        // The limits keep the conversion to 32 bits defined; the averagers cut the spans to the
        // source afterwards.
        s.c0 = static_cast<int32_t>(std::clamp(c0, -1.0, 2.0e9));
        s.c1 = static_cast<int32_t>(std::clamp(c1, -1.0, 2.0e9));
        out[static_cast<size_t>(k)] = s;
        x0 += f;
    }
    return out;
}

inline double weight_of(const span& s, int32_t c) {
    // A span inside one pixel. The product need not be the true overlap (0.4 to 0.8 gives 0.6 x
    // 0.8 = 0.48), but it is a factor shared by all samples of that output pixel and cancels when
    // the sum is divided by the total weight.
    if (c == s.c0 && c == s.c1) return s.w0 * s.w1;
    if (c == s.c0) return s.w0;
    if (c == s.c1) return s.w1;
    return 1;
}

// The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
inline int bit_at(const uint8_t* row, int32_t c) { return (row[c >> 3] >> (7 - (c & 7))) & 1; }

int32_t out_bytes(const plat::Surface* out) { return out->bits / 8; }

}  // namespace

// Averages with fractional factors: fx and fy are source pixels per output pixel, and (ox, oy) is
// the place of the output's corner in the whole scaled picture. With fx = 1.5 and fy = 1, a row of
// 90, 30, 60 gives (90 + 15) / 1.5 = 70 and (15 + 60) / 1.5 = 50.
void scale_average_fraction(const scale_source& s, double fx, double fy, int32_t ox, int32_t oy, int32_t out_w,
                            int32_t out_h, plat::Surface* out) {
    if (out_w <= 0 || out_h <= 0) return;
    std::vector<span> cols = spans(fx, ox, out_w), rows = spans(fy, oy, out_h);
    int32_t ob = out_bytes(out);
    // A source with bytes 0 has one bit per pixel and yields one grey channel. Otherwise the
    // smaller pixel size limits the channels, so neither row is accessed past its pixel.
    int32_t channels = s.bytes == 0 ? 1 : std::min(s.bytes, ob);
    // Per output column of the row: the channel sums and the total weight.
    std::vector<double> acc(static_cast<size_t>(out_w) * 5);
    for (int32_t i = 0; i < out_h; i++) {
        std::fill(acc.begin(), acc.end(), 0.0);
        const span& rs = rows[static_cast<size_t>(i)];
        for (int32_t r = rs.c0; r <= rs.c1; r++) {
            // Rows outside the source add neither colour nor weight, so an edge pixel averages
            // just what exists instead of darkening.
            if (r < 0 || r >= s.height) continue;
            double wr = weight_of(rs, r);
            const uint8_t* src = s.row(s.self, r);
            for (int32_t j = 0; j < out_w; j++) {
                const span& cs = cols[static_cast<size_t>(j)];
                double* a = &acc[static_cast<size_t>(j) * 5];
                int32_t c1 = std::min(cs.c1, s.width - 1);
                for (int32_t c = std::max(cs.c0, 0); c <= c1; c++) {
                    double w = wr * weight_of(cs, c);
                    if (s.bytes == 0) {
                        if (bit_at(src, c)) a[0] += w;
                    } else {
                        const uint8_t* p = src + static_cast<ptrdiff_t>(c) * s.bytes;
                        for (int32_t k = 0; k < channels; k++) a[k] += w * p[k];
                    }
                    // The fifth slot sums the weights, which the four channel slots are divided
                    // by.
                    a[4] += w;
                }
            }
        }
        uint8_t* o = plat::surface_row(out, i);
        for (int32_t j = 0; j < out_w; j++) {
            const double* a = &acc[static_cast<size_t>(j) * 5];
            double t = a[4];
            // An output pixel that no source pixel reaches keeps what the surface held.
            if (!(t > 0)) continue;
            if (s.bytes == 0) {
                // Set bits count as 255: three of four equally weighted pixels give 191.25, stored
                // as 191.
                o[j] = static_cast<uint8_t>(std::clamp(std::trunc(255 / t * a[0]), 0.0, 255.0));
            } else {
                for (int32_t k = 0; k < channels; k++)
                    o[static_cast<ptrdiff_t>(j) * ob + k] = static_cast<uint8_t>(std::clamp(std::trunc(a[k] / t), 0.0, 255.0));
            }
        }
    }
}

namespace {

// The number of set bits for each byte value, built at the first call.
const std::array<uint8_t, 256>& bit_counts() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; i++) t[static_cast<size_t>(i)] = static_cast<uint8_t>(__builtin_popcount(i));
        return t;
    }();
    return table;
}

}  // namespace

// The counterpart of scale_average_fraction for factors that are whole numbers: blocks of ix x iy
// pixels are summed in integers, with no weights. The quotient is cut, not rounded.
void scale_average_whole(const scale_source& s, int32_t ix, int32_t iy, int32_t ox, int32_t oy, int32_t out_w,
                         int32_t out_h, plat::Surface* out) {
    if (out_w <= 0 || out_h <= 0 || ix <= 0 || iy <= 0) return;
    int32_t ob = out_bytes(out);
    if (s.bytes == 0 && ix == 8 && iy == 8) {
        // Blocks in memory order: output row k from the bottom takes source rows
        // 8k..8k+7 from the bottom, output column j source byte j of each.
        const auto& bits = bit_counts();
        // Blocks are counted from the bottom, so with a height that is no multiple of 8 the rows
        // left over are at the top: of 20 rows, the top 4 are not read.
        int32_t total_h = s.height / 8;
        for (int32_t i = 0; i < out_h; i++) {
            int32_t k = total_h - 1 - (oy + i);
            uint8_t* o = plat::surface_row(out, i);
            if (k < 0) continue;
            for (int32_t j = 0; j < out_w; j++) {
                int32_t n = 0;
                // Eight source pixels are one byte, so the column is a byte index. It is not
                // checked here: ox + out_w must stay within s.width / 8, which image_blit_scaled
                // ensures by cutting its window to W.
                int32_t byte = ox + j;
                for (int32_t q = 0; q < 8; q++) {
                    int32_t r = s.height - 1 - (8 * k + q);
                    if (r < 0 || r >= s.height) continue;
                    n += bits[s.row(s.self, r)[byte]];
                }
                // A full block has 64 set bits, so the shift by 6 divides by the block size: 64
                // gives 255 and 32 gives 127.
                o[j] = static_cast<uint8_t>((n * 255) >> 6);
            }
        }
        return;
    }
    int32_t channels = s.bytes == 0 ? 1 : std::min(s.bytes, ob);
    // Output rows are independent: they are shared out among threads.
    plat::parallel_rows(out_h, 8, [&](int32_t begin, int32_t end) {
        // The sums belong to one range of rows, so threads share no writable memory but the
        // output, where their rows are separate.
        std::vector<uint32_t> acc(static_cast<size_t>(out_w) * 4);
        for (int32_t i = begin; i < end; i++) {
            std::fill(acc.begin(), acc.end(), 0u);
            // The product is taken in 64 bits, since a place in the picture times the factor may
            // pass 32 bits.
            int64_t r0 = int64_t{oy + i} * iy;
            int32_t rows_in = 0;
            for (int64_t r = r0; r < r0 + iy; r++) {
                if (r < 0 || r >= s.height) continue;
                rows_in++;
                const uint8_t* src = s.row(s.self, static_cast<int32_t>(r));
                for (int32_t j = 0; j < out_w; j++) {
                    int64_t c0 = int64_t{ox + j} * ix;
                    int64_t c1 = std::min<int64_t>(c0 + ix, s.width);
                    uint32_t* a = &acc[static_cast<size_t>(j) * 4];
                    if (s.bytes == 0) {
                        for (int64_t c = c0; c < c1; c++) a[0] += static_cast<uint32_t>(bit_at(src, static_cast<int32_t>(c)));
                    } else {
                        const uint8_t* p = src + c0 * s.bytes;
                        for (int64_t c = c0; c < c1; c++, p += s.bytes)
                            for (int32_t k = 0; k < channels; k++) a[k] += p[k];
                    }
                }
            }
            uint8_t* o = plat::surface_row(out, i);
            for (int32_t j = 0; j < out_w; j++) {
                int64_t c0 = int64_t{ox + j} * ix;
                // The divisor is the number of pixels really summed. In a row 10 wide with ix 4,
                // output column 2 starts at 8 and has 2 columns; with 4 rows inside, its sum is
                // divided by 8.
                int64_t cols_in = std::max<int64_t>(0, std::min<int64_t>(c0 + ix, s.width) - std::max<int64_t>(c0, 0));
                uint32_t inside = static_cast<uint32_t>(cols_in) * static_cast<uint32_t>(rows_in);
                if (inside == 0) continue;
                const uint32_t* a = &acc[static_cast<size_t>(j) * 4];
                if (s.bytes == 0) o[j] = static_cast<uint8_t>(a[0] * 255 / inside);
                else
                    for (int32_t k = 0; k < channels; k++) o[static_cast<ptrdiff_t>(j) * ob + k] = static_cast<uint8_t>(a[k] / inside);
            }
        }
    });
}

namespace {

// Source rows for the averagers: straight from a 1-, 24- or 32-bit surface, or from a
// 24-bit copy of the band of rows a window needs.
struct surface_rows {
    const plat::Surface* s;
    int32_t first;  // row of s that is source row `first` (band copies start later)
};
// Turns a source row number into a row of the surface: with first 40, row 45 is row 5 of the band.
// A row just outside the band gives its nearest edge row instead of memory beyond the surface.
const uint8_t* rows_of(const void* self, int32_t r) {
    auto* sr = static_cast<const surface_rows*>(self);
    return plat::surface_row(sr->s, std::clamp(r - sr->first, 0, sr->s->height - 1));
}

// A direct stretch would pass over the filter, the mask and the alpha state, so an image with one
// of these has to go through image_blit.
bool source_flagged(const image_object* s) {
    return s->text.filter != 0 || s->mask_bitmap || s->text.alpha;
}

}  // namespace

// Draws the source block (sx, sy, sw, sh) into the target block (dx, dy, dw, dh) and returns 0
// when nothing was drawn. File data and plain fast scaling are stretched straight onto the target;
// the rest goes through the temporary image.
int32_t image_blit_scaled(script_context* ctx, image_object* target, int32_t dx, int32_t dy, int32_t dw,
                          int32_t dh, image_object* source, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                          plat::RasterOp rop) {
    if (!target || !source) return 0;
    // Empty blocks draw nothing (and would divide by zero below).
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 0;
    // Kept-compressed file data is decoded for each drawing.
    if (image_header_size_image(source) != 0) {
        plat::Surface* decoded = image_inline_pixels(source);
        bool done = decoded && target->dc &&
                    plat::surface_stretch(target->dc, dx, dy, dw, dh, decoded, sx, sy, sw, sh, rop);
        plat::surface_destroy(decoded);
        return done ? 1 : 0;
    }
    if (!target->dc || !source->dc || !source->dc->pixels) return 0;
    bool fast = ctx && sysvar_int_value(ctx, SV_imagefastscale, 0) != 0;
    if (fast && !source_flagged(source))
        return plat::surface_stretch(target->dc, dx, dy, dw, dh, source->dc, sx, sy, sw, sh, rop) ? 1 : 0;

    const int32_t e = image_header_width(source), f = image_header_height(source);
    const int32_t src_bits = image_header_bits(source);
    // W x H is the size of the whole source at this scale, and (TX, TY) the place of the block in
    // it. For a 200 x 100 source whose 50 x 50 block at (100, 0) is drawn 25 x 25, W x H is 100 x
    // 50 and TX is 50.
    int64_t W = int64_t{e} * dw / sw, H = int64_t{f} * dh / sh;
    int64_t TX = int64_t{dw} * sx / sw, TY = int64_t{dh} * sy / sh;
    // One side that does not grow is enough; a factor below 1 on the other side works in the
    // averager too.
    bool average = !fast && (W <= e || H <= f);

    // The window of the scaled picture that the final blit reads: the target block
    // cut to the target's bounds and clip region; whole along a flipped axis, since
    // the flipped blit mirrors within the whole picture.
    plat::RasterRect tb = plat::surface_clip_bounds(target->dc);
    int64_t X0 = std::max<int64_t>(dx, tb.left), X1 = std::min<int64_t>(int64_t{dx} + dw, tb.right);
    int64_t Y0 = std::max<int64_t>(dy, tb.top), Y1 = std::min<int64_t>(int64_t{dy} + dh, tb.bottom);
    // Moves the visible target range into picture coordinates. With TX 50, W 100, dw 25, dx -10
    // and the bounds starting at 0, X0 is 0 and X1 is 15, so ox0 is 60 and ox1 is 75: 15 columns
    // are scaled instead of 100.
    int64_t ox0 = std::max<int64_t>(0, TX + (X0 - dx)), ox1 = std::min<int64_t>(W, TX + (X1 - dx));
    int64_t oy0 = std::max<int64_t>(0, TY + (Y0 - dy)), oy1 = std::min<int64_t>(H, TY + (Y1 - dy));
    if (source->text.flip_x) ox0 = 0, ox1 = W;
    if (source->text.flip_y) oy0 = 0, oy1 = H;
    // Nothing is visible, or the scaled picture has no width or height; the temporary image below
    // needs at least one pixel.
    if (ox0 >= ox1 || oy0 >= oy1) return 0;
    int32_t pw = static_cast<int32_t>(ox1 - ox0), ph = static_cast<int32_t>(oy1 - oy0);

    int32_t temp_bits;
    // The fast way keeps the source's depth. An average of one-bit pixels needs 8-bit levels, and
    // one of palette pixels needs true colour, since indices cannot be averaged. Enlarging keeps
    // 32 bits just for a source that uses its alpha.
    if (fast) temp_bits = src_bits;
    else if (average) temp_bits = src_bits == 1 ? 8 : src_bits < 24 ? 24 : src_bits;
    else temp_bits = src_bits == 32 && source->text.alpha ? 32 : 24;
    // The palette is handed on only at equal depth, where the indices keep their meaning.
    bool same_bits = temp_bits == src_bits;
    uint32_t th = image_create(ctx, pw, ph, temp_bits, same_bits ? source->palette_count : 0,
                               same_bits ? source->palette : nullptr, nullptr, nullptr, source);
    image_object* temp = image_of(th);
    if (!temp || !temp->bitmap) {
        cell_release(cell_ref(th));
        return 0;
    }

    // Source pixels per output pixel. 100 to 25 gives exactly 4 and takes the integer averager;
    // 100 to 30 gives 3.33 and takes the weighted one.
    double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
    int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    if (average) {
        surface_rows rows{source->dc, 0};
        uint32_t band = NIL_HANDLE;
        int32_t bytes = src_bits == 1 ? 0 : src_bits / 8;
        if (src_bits != 1 && src_bits < 24) {
            // A 24-bit copy of the rows the window covers.
            int64_t r0 = static_cast<int64_t>(std::floor(static_cast<double>(oy0) * fy)) - 2;
            // Two spare rows at either end absorb the difference between this product and the
            // running sum in spans. Whole factors have no such rounding, so the next line takes
            // the exact rows.
            int64_t r1 = static_cast<int64_t>(std::ceil(static_cast<double>(oy1) * fy)) + 2;
            if (fx == ix && fy == iy) r0 = oy0 * iy, r1 = oy1 * iy;
            r0 = std::clamp<int64_t>(r0, 0, f), r1 = std::clamp<int64_t>(r1, r0, f);
            // The image is made at least one row high even when the clamped range is empty.
            band = image_create(ctx, e, static_cast<int32_t>(std::max<int64_t>(r1 - r0, 1)), 24, 0, nullptr, nullptr,
                                nullptr, nullptr);
            image_object* b = image_of(band);
            if (!b || !b->bitmap) {
                cell_release(cell_ref(band));
                cell_release(cell_ref(th));
                return 0;
            }
            plat::surface_blit(b->bitmap, 0, 0, e, static_cast<int32_t>(r1 - r0), source->dc, 0,
                               static_cast<int32_t>(r0), plat::RasterOp::copy);
            // From here rows are read from the band, whose row 0 is source row r0.
            rows = surface_rows{b->bitmap, static_cast<int32_t>(r0)};
            bytes = 3;
        }
        scale_source s{rows_of, &rows, e, f, bytes};
        if (fx == ix && fy == iy)
            scale_average_whole(s, ix, iy, static_cast<int32_t>(ox0), static_cast<int32_t>(oy0), pw, ph, temp->bitmap);
        else
            scale_average_fraction(s, fx, fy, static_cast<int32_t>(ox0), static_cast<int32_t>(oy0), pw, ph, temp->bitmap);
        // Still NIL_HANDLE when the source was read directly.
        cell_release(cell_ref(band));
    } else if (fast) {
        // The block lands at its own place relative to the window. With TX 50 and ox0 60 it starts
        // at -10, so its first ten columns fall outside.
        plat::surface_stretch(temp->bitmap, static_cast<int32_t>(TX - ox0), static_cast<int32_t>(TY - oy0), dw, dh,
                              source->dc, sx, sy, sw, sh, plat::RasterOp::copy);
    } else {
        // Enlarging both ways: the whole source stretched to W x H.
        plat::surface_stretch(temp->bitmap, static_cast<int32_t>(-ox0), static_cast<int32_t>(-oy0),
                              static_cast<int32_t>(W), static_cast<int32_t>(H), source->dc, 0, 0, e, f,
                              plat::RasterOp::copy);
    }
    // The mask is stretched with the same offsets as the block, so that it stays in line with the
    // pixels. This has to precede image_blit, which draws from the temporary image and not from
    // the source.
    if (source->mask_bitmap) {
        image_create_mask(temp, nullptr);
        if (temp->mask_bitmap)
            plat::surface_stretch(temp->mask_bitmap, static_cast<int32_t>(TX - ox0), static_cast<int32_t>(TY - oy0), dw,
                                  dh, source->mask_bitmap, sx, sy, sw, sh, plat::RasterOp::copy);
    }
    // The block of the picture at (TX, TY), whose window the temporary image holds.
    int32_t result = image_blit(ctx, target, dx, dy, dw, dh, temp, static_cast<int32_t>(TX - ox0),
                                static_cast<int32_t>(TY - oy0), rop);
    image_object* t = image_of(th);
    image_destroy_temp(&t);
    return result;
}

// Places the whole source in the rectangle between two corners, given in any order and both
// included, so equal corners make a block of one pixel.
void image_put_scaled_onto(script_context* ctx, image_object* source, image_object* target, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2, const rect16* clip) {
    if (!source || !target) return;
    int64_t l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    const int64_t e = image_header_width(source), f = image_header_height(source);
    // Kept at the uncut size, so that both cuts below use the same scale.
    const int64_t m = r - l + 1, n = b - t + 1;
    int64_t sl = 0, st = 0, sr = e - 1, sb = f - 1;
    // Cuts the rectangle and takes the matching share off the source. A source 100 wide on columns
    // -50 to 149 has m = 200; cutting at 0 removes 50 columns and moves sl by 50 x 100 / 200 = 25.
    // False when the two do not overlap.
    auto cut = [&](int64_t cl, int64_t ct, int64_t cr, int64_t cb) {
        if (r < cl || l > cr || b < ct || t > cb) return false;
        if (l < cl) sl += (cl - l) * e / m, l = cl;
        if (t < ct) st += (ct - t) * f / n, t = ct;
        if (r > cr) sr -= (r - cr) * e / m, r = cr;
        if (b > cb) sb -= (b - cb) * f / n, b = cb;
        return true;
    };
    if (clip && !cut(clip->left, clip->top, clip->right, clip->bottom)) return;
    if (!cut(0, 0, int64_t{image_header_width(target)} - 1, int64_t{image_header_height(target)} - 1)) return;
    // Also ends the work for a source without width or height.
    if (sl > sr || st > sb) return;
    // This must come before the blit, which looks at mask_bitmap to decide how to draw. A mask
    // made here is freed afterwards; one the source already had stays.
    bool made = image_make_tran_mask(source, &target->text);
    image_blit_scaled(ctx, target, static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l + 1),
                      static_cast<int32_t>(b - t + 1), source, static_cast<int32_t>(sl), static_cast<int32_t>(st),
                      static_cast<int32_t>(sr - sl + 1), static_cast<int32_t>(sb - st + 1),
                      image_choose_rop(source, target));
    if (made) image_free_mask(source);
}

// Places an image on the current draw image, which is made first when the context has none. The
// handle comes back unchanged whether or not something was drawn.
uint32_t image_put_scaled(script_context* ctx, uint32_t handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          bool clip) {
    image_object* source = image_of(handle);
    if (!source) return handle;
    image_object* target = image_get_current(ctx);
    if (!target) return handle;
    rect16 c = target->text.clip_rect;
    image_put_scaled_onto(ctx, source, target, x1, y1, x2, y2, clip ? &c : nullptr);
    return handle;
}
