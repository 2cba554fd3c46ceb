// The http keyword (downloads into files and memory-buffer variables, PUT uploads of
// files and variables), netopenwebpage, and the HTTP system variables.
#pragma once

struct script_context;

void kw_http(script_context* ctx);
void kw_netopenwebpage(script_context* ctx);

void kw_var_httpbytes(script_context* ctx);
void kw_var_httpcount(script_context* ctx);
void kw_var_httperror(script_context* ctx);
void kw_var_httppath(script_context* ctx);
void kw_var_httpproxy(script_context* ctx);
void kw_var_httptempdir(script_context* ctx);
