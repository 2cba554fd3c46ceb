// The system variables of the current draw image's text state: layout flags, text
// cursor, kerning character, tab size and shadow filter.
#pragma once

// Declares handlers that share one calling convention. Arguments come from the context's stack:
// with none, the handler pushes the current value; otherwise it stores the first, drops them all
// and pushes nothing. Without a current image a read gives 0 and a store has no effect. The
// alignment handlers also affect one another, as turning one on turns the others off.
struct script_context;

void kw_var_textcenter(script_context* ctx);
void kw_var_textclip(script_context* ctx);
void kw_var_textcolorcodes(script_context* ctx);
void kw_var_textdraw(script_context* ctx);
void kw_var_textdrawback(script_context* ctx);
void kw_var_textfontcodes(script_context* ctx);
void kw_var_texthtml(script_context* ctx);
void kw_var_texthtmlantifont(script_context* ctx);
void kw_var_texthtmltabs(script_context* ctx);
void kw_var_texthtmlwinfont(script_context* ctx);
void kw_var_textindent(script_context* ctx);
void kw_var_textjustified(script_context* ctx);
void kw_var_textkern(script_context* ctx);
void kw_var_textleft(script_context* ctx);
void kw_var_textmonospace(script_context* ctx);
void kw_var_textposx(script_context* ctx);
void kw_var_textposy(script_context* ctx);
void kw_var_textquick(script_context* ctx);
void kw_var_textright(script_context* ctx);
void kw_var_textrtf(script_context* ctx);
void kw_var_textscroll(script_context* ctx);
void kw_var_textshadowfilter(script_context* ctx);
void kw_var_texttabsize(script_context* ctx);
void kw_var_textwrap(script_context* ctx);
void kw_var_textwrappunct(script_context* ctx);
