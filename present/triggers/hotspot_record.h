// The hotspot record (object kind HOTSPOT) and its action records. A hotspot owns up
// to nine "when" triggers that call the hotspot commands with the hotspot itself.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"

inline constexpr int32_t HOTSPOT_ROLL_MAX = 8;
// The part of a hotspot's name its layer names are built from.
inline constexpr int32_t HOTSPOT_NAME_PART = 240;

// What a hotspot runs for one of its events; all zero is no action.
struct hotspot_action {
    uint8_t defined;
    value_cell command;  // a label name, or one of "gosub", "goto", "scriptcall", "scriptlink"
    uint8_t is_goto;
    uint8_t is_scriptlink;
    uint8_t has_target;
    value_cell target;   // the label or script name after an action word
    rect16 area;         // handed to the action's routine
};

struct hotspot_object {
    value_cell self;  // the hotspot's own reference, as its triggers pass it
    value_cell name;
    owner_link owner;
    value_cell hot_layer_name;
    uint32_t cursor_count;  // hot-cursor showings of this hotspot not yet restored
    uint32_t rollin_when;   // trigger handle words, 0 for none
    hotspot_action rollin;
    uint8_t inside;      // the pointer entered (roll-in or cursor-in ran)
    uint8_t roll_shown;  // the roll-over layers are shown
    int32_t roll_count;
    value_cell roll_layer_names[HOTSPOT_ROLL_MAX];
    value_cell roll_images[HOTSPOT_ROLL_MAX];
    int32_t roll_x[HOTSPOT_ROLL_MAX];  // explicit positions, -1 for none
    int32_t roll_y[HOTSPOT_ROLL_MAX];
    uint32_t rollout_when;
    hotspot_action rollout;
    uint32_t curin_when;
    hotspot_action curin;
    uint32_t curout_when;
    hotspot_action curout;
    uint32_t clickdown_when;
    hotspot_action clickdown;
    value_cell down_image;
    uint8_t pressed;    // a button went down inside
    uint8_t hot_shown;  // the hot layer shows the down image
    uint32_t click_when;
    hotspot_action click;
    uint32_t clickout_when;
    hotspot_action clickout;
    uint32_t keydown_when;
    uint32_t keyup_when;
};
