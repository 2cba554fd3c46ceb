// The layer keywords and the layer system variables.
#pragma once

#include "engine/context.h"

// Declares the functions that run the layer keywords and those behind the layer system variables.
// Every one of them takes the script context and returns nothing, so arguments, results and
// failures have to travel through the context or through state reached from it. The shared
// signature also means that one type of function pointer fits them all.
void kw_layerabove(script_context* ctx);
void kw_layeranim(script_context* ctx);
void kw_layerbelow(script_context* ctx);
void kw_layerbox(script_context* ctx);
void kw_layerboxfilter(script_context* ctx);
void kw_layerboxround(script_context* ctx);
void kw_layerboxtint(script_context* ctx);
void kw_layercurve(script_context* ctx);
void kw_layerexpire(script_context* ctx);
void kw_layerfilter(script_context* ctx);
void kw_layerfree(script_context* ctx);
void kw_layerhide(script_context* ctx);
void kw_layerimage(script_context* ctx);
void kw_layerpath(script_context* ctx);
void kw_layerposition(script_context* ctx);
void kw_layerput(script_context* ctx);
void kw_layerrect(script_context* ctx);
void kw_layerrectfilter(script_context* ctx);
void kw_layerrectround(script_context* ctx);
void kw_layerrecttint(script_context* ctx);
void kw_layerrepeat(script_context* ctx);
void kw_layershow(script_context* ctx);
void kw_layershowchanges(script_context* ctx);
void kw_layerstop(script_context* ctx);
void kw_layertext(script_context* ctx);
void kw_layertextheight(script_context* ctx);
void kw_layertextline(script_context* ctx);
void kw_layertextlinedown(script_context* ctx);
void kw_layertextlineup(script_context* ctx);
void kw_layertextoffset(script_context* ctx);
void kw_layertextscrolldown(script_context* ctx);
void kw_layertextscrollleft(script_context* ctx);
void kw_layertextscrollright(script_context* ctx);
void kw_layertextscrollup(script_context* ctx);
void kw_layertexttint(script_context* ctx);
void kw_layertextwidth(script_context* ctx);
void kw_layerto(script_context* ctx);
void kw_layerupdate(script_context* ctx);
// These three answer for system variables but keep the signature of the keywords above, so a value
// that is read or set has no return path of its own either.
void kw_var_layerhotspot(script_context* ctx);
void kw_var_layerseparate(script_context* ctx);
void kw_var_layerskipframes(script_context* ctx);
