// Message boxes and the open and save file dialogs.
#pragma once
#include "engine/context.h"

// The answer word of a dialog button ("ok", "cancel", ...); other ids as integers.
value_cell dialog_result_name(script_context* ctx, int32_t id);
// The whole of fileopendialog (save false) and filesavedialog (save true).
void dialog_choose_file(script_context* ctx, bool save);

void kw_messagebox(script_context* ctx);
void kw_inputbox(script_context* ctx);
void kw_fileopendialog(script_context* ctx);
void kw_filesavedialog(script_context* ctx);
