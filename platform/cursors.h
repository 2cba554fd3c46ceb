// Cursor handles: numbers in one process-wide table of cursor pictures, so that the
// script thread can make, copy and destroy cursors while the display thread shows
// them. A window keeps its own reference to the picture it shows, so destroying a
// handle never takes a picture from under a window. The table frees whatever is left
// when the process ends.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

// What a cursor shows: a stock shape (its 1-based number among the stock cursor
// names, see below) or a picture of 32-bit A, R, G, B pixels, rows top-down.
struct CursorPicture {
    int32_t stock;  // 0 for a picture
    int32_t width, height;
    int32_t hot_x, hot_y;
    std::vector<uint32_t> argb;
};

// The largest side of a cursor picture: what the X cursor extension takes at most.
inline constexpr int32_t CURSOR_MAX_SIDE = 1024;

// Stands in for LoadCursor with a stock cursor: 1 appstarting, 2 arrow, 3 cross,
// 4 hand, 5 help, 6 ibeam, 7 icon, 8 no, 9 size, 10 sizeall, 11 sizenesw, 12 sizens,
// 13 sizenwse, 14 sizewe, 15 uparrow, 16 wait. A shared handle, one per shape, that
// destroying leaves in place; 0 for a number outside 1 to 16.
int32_t cursor_load_stock(int32_t stock);
// Stands in for CreateIconIndirect (a cursor): a new handle for the picture (a hot spot
// outside it is taken to the nearest edge); 0 when a side is below 1 or above
// CURSOR_MAX_SIDE.
int32_t cursor_create(std::vector<uint32_t> argb, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y);
// Stands in for CopyIcon: a new handle showing the same; 0 for an unknown handle.
int32_t cursor_copy(int32_t handle);
// Stands in for DestroyIcon: false for an unknown or a shared handle.
bool cursor_destroy(int32_t handle);
// The picture of a handle, null for 0 or an unknown one.
std::shared_ptr<const CursorPicture> cursor_picture(int32_t handle);
// Handles made and not destroyed, shared ones left out (tests).
int32_t cursor_live_count();

}  // namespace plat
