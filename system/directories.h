// Directories and file lists: changing, creating, deleting and testing
// directories, the current directory, and listings of a directory or of the
// mounted archives as one text with a line per name.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"

// The names in the pattern's directory that match its name part, each followed by
// CR LF, as an interned string; nil when none. Flags: 0x10 directories instead of
// files; 1, 2, 4 also read-only, hidden, system entries.
value_cell dir_list_files(script_context* ctx, const char* pattern, uint32_t flags);

void kw_dirchange(script_context* ctx);
void kw_dircreate(script_context* ctx);
void kw_dirdelete(script_context* ctx);
void kw_direxists(script_context* ctx);
void kw_dirgetcurrent(script_context* ctx);
void kw_drivefilelist(script_context* ctx);
