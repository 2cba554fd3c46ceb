// The fade keywords: beginning, stepping, freeing fades and the transition cell sizes.
#pragma once

struct script_context;

void kw_imagefadebegin(script_context* ctx);
void kw_imagefadexybegin(script_context* ctx);
void kw_imagefadecheck(script_context* ctx);
void kw_imagefadefree(script_context* ctx);
void kw_imagefadesize(script_context* ctx);
