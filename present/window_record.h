// The record of one window of a context, shared by the script thread and the window's
// events: single bytes and counts each side reads and writes as one atomic operation.
#pragma once
#include <cstdint>

#include "engine/shared_field.h"
#include "platform/display.h"

struct window_record {
    shared_field<uint8_t> ready;      // creation finished (whether or not it worked)
    shared_field<uint8_t> waiting;    // the display has served everything asked of it
    shared_field<uint8_t> destroyed;  // the window went away by itself
    shared_field<uint8_t> closed;     // the user closed it
    shared_field<uint8_t> alive;      // the window exists
    int32_t cursor;                   // stock cursor shown over the window, 0: the arrow
    uint8_t has_back_brush;           // the background window's colour is set
    uint32_t back_brush;              // 0x00RRGGBB
    shared_field<uint8_t> served;     // the last show request was served
    uint8_t has_menu;
    uint8_t request_cursor;           // a cursor change waits to be handed over
    uint8_t cursor_owned;
    uint8_t scaled;                   // the picture is stretched to the window size
    int32_t image_width, image_height;
    int32_t window_width, window_height;
    int32_t frame_left, frame_top, frame_right, frame_bottom, frame_width, frame_height;
    plat::DisplayWindow* hwnd;        // the window (the background window shares the main one's)
    int32_t show_count;               // show requests made, up to 256
    int32_t show_style;
    char class_name[128];
    uint8_t centred;
    int32_t handle;                   // the number scripts see as the window's handle
};
