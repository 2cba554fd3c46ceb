// The input queue's entries and the mouse and key state that the window's events
// write and the script thread reads: plain data and atomics only, so that they sit
// in the zeroed presentation record.
#pragma once
#include <cstdint>

#include "engine/shared_field.h"

inline constexpr int32_t INPUT_QUEUE_SIZE = 2048;

// Event types: 1 key; 2/3 left button down/up, 4/5 right, 6/7 middle; 8 pointer move
// (tested against the triggers, never queued).
inline constexpr int32_t INPUT_KEY = 1, INPUT_MOVE = 8;

struct input_event {
    // Bits 0-15 the key code (0 for the mouse); 16-18 the left, right and middle
    // button down when posted; 19 Ctrl, 20 Alt, 21 Shift down.
    uint32_t key;
    uint32_t type;
    uint32_t position;  // x in the low 16 bits, y in the high 16 bits, signed
    uint32_t reserved;
    uint64_t time;      // clock time when posted
};

// The mouse and key variables, each written whole by the event side and read whole by
// the script (which may set them too). Positions keep x in the low and y in the high
// 32 bits, so that a pair is read as it was written.
struct input_state {
    shared_field<int32_t> mousepressed, mousedown, mousedown1, mousedown2, mousedown3;
    shared_field<int32_t> mouseup, mouseup1, mouseup2, mouseup3;
    shared_field<int64_t> mousekey, keypressed;
    shared_field<int32_t> keydownalt, keydownctrl, keydownshift, keyupalt, keyupctrl, keyupshift;
    shared_field<uint64_t> pointer, down_at, up_at;
    shared_field<uint64_t> dropped;  // events refused because the queue was full
};

// Positions packed as x in the low and y in the high 32 bits.
inline uint64_t input_pack_point(int32_t x, int32_t y) {
    return static_cast<uint32_t>(x) | (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32);
}
inline int32_t input_point_x(uint64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }
inline int32_t input_point_y(uint64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p >> 32)); }
