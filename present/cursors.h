// Mouse cursors over the program's windows: stock cursors by name, cursors made from
// images, showing one on both window records, and forgetting them all. Cursor handles
// are those of platform/cursors.h, kept in the context's cursor cells as integers.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// A cursor cell of the context (SV_x_cursor and its neighbours): its handle, 0 for none.
int32_t cursor_cell(const script_context* ctx, int id);
void cursor_cell_set(script_context* ctx, int id, int32_t cursor);

// The stock cursor of a word of the 16-word table ("appstarting" to "wait"), or 0.
int32_t cursor_by_name(value_cell word);
// A new cursor made from the image the first argument names (the top of the stack),
// with its hot spot at the image's text offset, or at the second and third arguments
// when there are more than two; 0 when no image is named or no cursor can be made.
int32_t cursor_from_image(script_context* ctx, int32_t argument_count);
// Shows the cursor on both windows (0: their own arrow). The main window gets a copy
// that it owns, the background window the cursor itself, owned when `owned` (pass 1
// for a cursor made or copied for this call, 0 for one kept elsewhere); a window that
// is not open is skipped. The kept cursors stay.
void cursor_set(script_context* ctx, int32_t cursor, bool owned);
// Clears both windows' cursors and destroys the kept normal and custom cursors.
void cursor_destroy_all(script_context* ctx);
// A hotspot's hot cursor: shown when the hot or the custom hot cursor is set (true
// then); restoring shows a copy of the kept normal cursor, else of the kept custom
// cursor, else the arrow.
bool cursor_show_hot(script_context* ctx);
void cursor_show_kept(script_context* ctx);
