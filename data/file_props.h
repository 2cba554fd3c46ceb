// Asking about files and changing their properties: existence, whether in use,
// attributes, last-write date and time, access rights and short names.
#pragma once
#include "engine/context.h"

void kw_fileexists(script_context* ctx);
void kw_filebusy(script_context* ctx);
void kw_fileattrib(script_context* ctx);
void kw_filedate(script_context* ctx);
void kw_filetime(script_context* ctx);
void kw_filesetdatetime(script_context* ctx);
void kw_filesetsecurity(script_context* ctx);
void kw_fileshortname(script_context* ctx);
