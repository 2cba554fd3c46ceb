// The hotspot keywords, the hotspot commands its triggers call, and the entry point
// the HTML text uses to make its links into hotspots.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"

void kw_hotspot(script_context* ctx);
void kw_hotenable(script_context* ctx);
void kw_hotdisable(script_context* ctx);
void kw_hotfree(script_context* ctx);

// The commands a hotspot's triggers call with the hotspot (also callable by name with
// a hotspot or the name of a variable holding one). Entered as handlers of their
// names by the first `hotspot` of an object table.
void cmd_rollin(script_context* ctx);
void cmd_rollout(script_context* ctx);
void cmd_curin(script_context* ctx);
void cmd_curout(script_context* ctx);
void cmd_hotdown(script_context* ctx);
void cmd_hotup(script_context* ctx);
void cmd_hotout(script_context* ctx);

// Links of HTML text. hotspot_link_make makes (or makes anew) the global hotspot
// named "<owner>_htmlhot<number>" over the area, whose click runs the action: the
// cells action[0 .. count) are what follows the word "label" in
// `hotspot name, "position", left, top, right, bottom, "label", action...` (a label
// name, a call record ARRAY, or an action word and its target). The caller keeps its
// references to the cells. hotspot_links_free removes the hotspots
// "<owner>_htmlhot<count>" down to "<owner>_htmlhot1".
void hotspot_link_make(script_context* ctx, const char* owner, int32_t number, rect16 area, const value_cell* action,
                       int32_t count);
void hotspot_links_free(script_context* ctx, const char* owner, int32_t count);
