/*
 * Merges, clips and measures rectangles whose right and bottom sides belong to them. The clip and
 * the distance both rest on the two per-axis overlap tests.
 */
#include "graphics/rect16.h"

#include <algorithm>

void rect_union(rect16* dst, const rect16& src) {
    // Without this, the -1 sides of an empty dst would stretch the union to (-1, -1).
    if (rect_is_empty(*dst)) *dst = src;
    dst->left = std::min(dst->left, src.left);
    dst->top = std::min(dst->top, src.top);
    dst->right = std::max(dst->right, src.right);
    dst->bottom = std::max(dst->bottom, src.bottom);
}

// Sides are inclusive: a right of 5 meets a left of 5, but not a left of 6.
bool rect_overlaps_x(const rect16& a, const rect16& b) { return a.left <= b.right && b.left <= a.right; }
bool rect_overlaps_y(const rect16& a, const rect16& b) { return a.top <= b.bottom && b.top <= a.bottom; }

void rect_intersect(rect16* dst, const rect16& src) {
    if (!rect_overlaps_x(*dst, src) || !rect_overlaps_y(*dst, src)) return;
    dst->left = std::max(dst->left, src.left);
    dst->top = std::max(dst->top, src.top);
    dst->right = std::min(dst->right, src.right);
    dst->bottom = std::min(dst->bottom, src.bottom);
}

int64_t rect_distance_squared(const rect16& a, const rect16& b) {
    if (rect_overlaps_x(a, b) && rect_overlaps_y(a, b)) return 0;
    const int32_t ax[2] = {a.left, a.right}, ay[2] = {a.top, a.bottom};
    const int32_t bx[2] = {b.left, b.right}, by[2] = {b.top, b.bottom};
    int64_t best = INT64_MAX;
    for (int32_t x1 : ax)
        for (int32_t y1 : ay)
            for (int32_t x2 : bx)
                for (int32_t y2 : by) {
                    // Sides can differ by 65535, whose square passes 32 bits, hence the 64-bit
                    // sum.
                    int64_t dx = x1 - x2, dy = y1 - y2;
                    best = std::min(best, dx * dx + dy * dy);
                }
    return best;
}
