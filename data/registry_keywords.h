// The registry keywords: regget, reggetbin, regset, regsetnum, regsetbin, regnew
// and regdelete, on the registry store of platform/registry_store.h.
#pragma once

struct script_context;

void kw_regget(script_context* ctx);
void kw_reggetbin(script_context* ctx);
void kw_regset(script_context* ctx);
void kw_regsetnum(script_context* ctx);
void kw_regsetbin(script_context* ctx);
void kw_regnew(script_context* ctx);
void kw_regdelete(script_context* ctx);
