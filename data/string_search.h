// Finding one text in another, replacing every occurrence, and matching texts
// against wildcard patterns ('*' any run, '?' any byte, ASCII letters without
// regard to case).
#pragma once

struct script_context;

void kw_strsearch(script_context* ctx);
void kw_strsearchreverse(script_context* ctx);
void kw_strreplace(script_context* ctx);
void kw_strwildcompare(script_context* ctx);
void kw_strwildsearch(script_context* ctx);
void kw_strwildsearchreverse(script_context* ctx);
