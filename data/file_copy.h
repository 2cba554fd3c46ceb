// Copying files (one, or every file a wildcard matches, with modes for files
// already at the destination), deleting files by name or wildcard, and renaming.
#pragma once
#include <cstdint>

#include "engine/context.h"

struct copy_modes {
    bool ifnewer, noreplace, onlyreplace, replaceall;
};

// Copies the source (a file, or a wildcard over one directory) to the destination;
// the number of files copied.
int32_t file_copy_matching(script_context* ctx, const char* source, const char* destination, copy_modes modes);
// Copies one file; an empty destination name stands for the source name. True when
// the file was copied whole.
bool file_copy_one(script_context* ctx, const char* source_dir, const char* source_name, const char* dest_dir,
                   const char* dest_name, copy_modes modes);
// Deletes the file or every plain file the wildcard matches; the number deleted.
int32_t file_delete_matching(script_context* ctx, const char* name);

void kw_filecopy(script_context* ctx);
void kw_filedelete(script_context* ctx);
void kw_filerename(script_context* ctx);
