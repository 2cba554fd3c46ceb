// The element-property keywords: one property of an image, layer, sound, font,
// array or memory buffer that a script holds.
#pragma once
#include "engine/context.h"

// Without a frame: the top cell names a variable; the result replaces it.
void kw_ele_adr(script_context* ctx);
void kw_ele_bits(script_context* ctx);
void kw_ele_imagedensityx(script_context* ctx);
void kw_ele_imagedensityy(script_context* ctx);
void kw_ele_imagehbitmap(script_context* ctx);
void kw_ele_imagehdc(script_context* ctx);
// One variable name as the argument.
void kw_ele_delay(script_context* ctx);
void kw_ele_layerbusy(script_context* ctx);
void kw_ele_offx(script_context* ctx);
void kw_ele_offy(script_context* ctx);
void kw_ele_size(script_context* ctx);
void kw_ele_sizex(script_context* ctx);
void kw_ele_sizey(script_context* ctx);
void kw_ele_soundbusy(script_context* ctx);
// Any number of objects or names, each replaced by its own result.
void kw_ele_dim1(script_context* ctx);
void kw_ele_dim2(script_context* ctx);
void kw_ele_dim3(script_context* ctx);
void kw_ele_dim4(script_context* ctx);
void kw_ele_len(script_context* ctx);
