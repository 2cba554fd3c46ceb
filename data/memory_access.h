// Reading, writing, copying and scanning bytes at script addresses. Every address
// goes through the script address table: a range that is not wholly inside one live
// block reads as 0 (0.0, nil) and is not written, and a scan stops where its next
// element would leave the block.
#pragma once

struct script_context;

void kw_memgetbyte(script_context* ctx);
void kw_memgetword(script_context* ctx);
void kw_memgetlong(script_context* ctx);
void kw_memgetfloat(script_context* ctx);
void kw_memgetbytes(script_context* ctx);
void kw_memgetstring(script_context* ctx);
void kw_memset(script_context* ctx);
void kw_memsetbyte(script_context* ctx);
void kw_memsetword(script_context* ctx);
void kw_memsetlong(script_context* ctx);
void kw_memsetfloat(script_context* ctx);
void kw_memsetbytes(script_context* ctx);
void kw_memmove(script_context* ctx);
void kw_memscanbyte(script_context* ctx);
void kw_memscanbytenot(script_context* ctx);
void kw_memscanword(script_context* ctx);
void kw_memscanwordnot(script_context* ctx);
void kw_memscan3byte(script_context* ctx);
void kw_memscan3bytenot(script_context* ctx);
void kw_memscanlong(script_context* ctx);
void kw_memscanlongnot(script_context* ctx);
