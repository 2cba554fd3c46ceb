// The memory buffer keywords: making, reshaping, clearing, loading, saving and
// freeing buffers (engine/membuf.h holds the record and its sizing).
#pragma once

struct script_context;

void kw_memnew(script_context* ctx);
void kw_memresize(script_context* ctx);
void kw_memclear(script_context* ctx);
void kw_memfree(script_context* ctx);
void kw_memload(script_context* ctx);
void kw_memsave(script_context* ctx);
