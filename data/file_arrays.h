// CSV array files (records of comma-separated fields, read into a list of lists)
// and saved-variable files (one "name = value" line per variable).
#pragma once
#include "engine/context.h"

// The shared worker of the CSV readers: pushes the list read from the file the
// first argument names (the named form keys later records by the first one).
void file_read_csv_array(script_context* ctx, bool named);

void kw_filegetarray(script_context* ctx);
void kw_filegetarraynamed(script_context* ctx);
void kw_fileputarray(script_context* ctx);
void kw_fileputarraynamed(script_context* ctx);
void kw_fileputvariables(script_context* ctx);
void kw_filegetvariables(script_context* ctx);
