// Rectangles of four signed 16-bit sides, both corners inclusive; all -1 is empty.
#pragma once
#include <cstdint>

struct rect16 {
    int16_t left, top, right, bottom;
};
inline constexpr rect16 RECT16_EMPTY = {-1, -1, -1, -1};
inline bool rect_is_empty(const rect16& r) { return r.left == -1 && r.top == -1 && r.right == -1 && r.bottom == -1; }

// Grows dst to contain src; an empty dst takes src.
void rect_union(rect16* dst, const rect16& src);
// Shrinks dst to the intersection when the two overlap, else leaves it unchanged.
void rect_intersect(rect16* dst, const rect16& src);
bool rect_overlaps_x(const rect16& a, const rect16& b);
bool rect_overlaps_y(const rect16& a, const rect16& b);
// 0 when the two overlap; otherwise the smallest squared distance between a corner of
// one and a corner of the other.
int64_t rect_distance_squared(const rect16& a, const rect16& b);
// Whether the point lies in the rectangle, both corners included.
inline bool point_in_rect16(int32_t x, int32_t y, const rect16& r) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}
