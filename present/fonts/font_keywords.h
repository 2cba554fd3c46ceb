// Loading fonts into variables, giving a text state its font (and the default font),
// the font keywords and the font system variables.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "present/fonts/font_object.h"

struct script_context;

// The cell of the variable that holds the font a name gives (the name itself when it
// is a FONT, a variable named after it, or the file loaded under that name), or null
// for a nil name. var_name nil: the name also names the variable. A file that cannot
// be found raises MISSINGFILE, except "default.qzf".
value_cell* font_load(script_context* ctx, value_cell name, value_cell var_name);

// The state's font record, after giving it the default font when it has none; null
// when there is none even so.
font_object* text_state_font(script_context* ctx, text_state* ts);
// Gives a state without a font the default font: "default.qzf" as the file layer
// finds it, else the built-in one; either is kept in the variable "defaultfont".
void text_state_default_font(script_context* ctx, text_state* ts);

void kw_font(script_context* ctx);
void kw_fontfamilylist(script_context* ctx);
void kw_fontfree(script_context* ctx);
void kw_fontgaps(script_context* ctx);
void kw_fontload(script_context* ctx);
void kw_fontsave(script_context* ctx);
void kw_fontsavecompressed(script_context* ctx);
void kw_fontshadow(script_context* ctx);

void kw_var_fontaddress(script_context* ctx);
void kw_var_fontgapchar(script_context* ctx);
void kw_var_fontgapline(script_context* ctx);
void kw_var_fontgapspace(script_context* ctx);
void kw_var_fontname(script_context* ctx);
void kw_var_fontoffsetleft(script_context* ctx);
void kw_var_fontscanwidth(script_context* ctx);
void kw_var_fontshadowpos(script_context* ctx);
void kw_var_fontshadowx(script_context* ctx);
void kw_var_fontshadowy(script_context* ctx);
void kw_var_fontsizex(script_context* ctx);
void kw_var_fontsizey(script_context* ctx);
