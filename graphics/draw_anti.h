// The anti-aliased drawing keywords: the shapes of the drawing keywords with edges
// blended by the share of each pixel they cover (8 x 8 samples).
#pragma once

struct script_context;

void kw_drawantibox(script_context* ctx);
void kw_drawantiboxround(script_context* ctx);
void kw_drawanticircle(script_context* ctx);
void kw_drawanticirclefilled(script_context* ctx);
void kw_drawantiline(script_context* ctx);
void kw_drawantipolygon(script_context* ctx);
void kw_drawantipolygonfilled(script_context* ctx);
void kw_drawantirect(script_context* ctx);
void kw_drawantirectround(script_context* ctx);
