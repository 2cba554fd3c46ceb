// The file keywords: handles on files (open, create, read and write bytes,
// numbers, text and lines, seek, size, close), whole files by name (get, put,
// send), the file system variables, and whole-file writing shared by the writers.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"
#include "engine/files/whole_file.h"

// Writes the argument's text form (converted in place): all its bytes. Returns the
// bytes written; *length gets the text's length.
uint32_t file_write_text(script_context* ctx, value_cell handle, value_cell* cell, uint32_t* length);

// A script memory range of `count` bytes at the address the cell gives, inside one
// live block of script memory (engine/script_addresses.h); null when there is none.
uint8_t* script_memory_range(script_context* ctx, value_cell address, int64_t count);

void kw_fileopen(script_context* ctx);
void kw_filecreate(script_context* ctx);
void kw_fileappend(script_context* ctx);
void kw_fileclose(script_context* ctx);
void kw_fileread(script_context* ctx);
void kw_filewrite(script_context* ctx);
void kw_filereadbyte(script_context* ctx);
void kw_filereadword(script_context* ctx);
void kw_filereadlong(script_context* ctx);
void kw_filereadfloat(script_context* ctx);
void kw_filewritebyte(script_context* ctx);
void kw_filewriteword(script_context* ctx);
void kw_filewritelong(script_context* ctx);
void kw_filewritefloat(script_context* ctx);
void kw_filewriteline(script_context* ctx);
void kw_fileseek(script_context* ctx);
void kw_filesize(script_context* ctx);
void kw_fileget(script_context* ctx);
void kw_fileput(script_context* ctx);
void kw_filesend(script_context* ctx);
void kw_filesendln(script_context* ctx);

void kw_var_filedialogdefext(script_context* ctx);
void kw_var_filedialogpath(script_context* ctx);
void kw_var_filegzip(script_context* ctx);
void kw_var_fileindexopen(script_context* ctx);
void kw_var_fileindexsave(script_context* ctx);
void kw_var_filelongname(script_context* ctx);
void kw_var_filepath(script_context* ctx);
void kw_var_fileshare(script_context* ctx);
void kw_var_filestringend(script_context* ctx);
void kw_var_filestringstart(script_context* ctx);
