// The text keywords: drawing texts at the text cursor or a placed position on the
// current draw image, and measuring them.
#pragma once

struct script_context;

void kw_text(script_context* ctx);
void kw_textln(script_context* ctx);
void kw_textheight(script_context* ctx);
void kw_textwidth(script_context* ctx);
void kw_textwidthlast(script_context* ctx);
