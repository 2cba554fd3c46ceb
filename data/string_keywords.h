// The basic string keywords: conversion, length, bytes, cutting, padding, repeating,
// letter case, trimming, hexadecimal forms and variable names from file names.
#pragma once

struct script_context;

void kw_str(script_context* ctx);
void kw_strlen(script_context* ctx);
void kw_strasc(script_context* ctx);
void kw_strchr(script_context* ctx);
void kw_strleft(script_context* ctx);
void kw_strright(script_context* ctx);
void kw_strmid(script_context* ctx);
void kw_strleftright(script_context* ctx);
void kw_strpad(script_context* ctx);
void kw_strpad0(script_context* ctx);
void kw_strrepeat(script_context* ctx);
void kw_strupper(script_context* ctx);
void kw_strlower(script_context* ctx);
void kw_strcapitals(script_context* ctx);
void kw_strtrim(script_context* ctx);
void kw_strtrimleft(script_context* ctx);
void kw_strtrimright(script_context* ctx);
void kw_hex(script_context* ctx);
void kw_strhex(script_context* ctx);
void kw_strunhex(script_context* ctx);
void kw_strvarname(script_context* ctx);
