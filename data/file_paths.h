// Path helpers and thin file-system operations shared by the file and directory
// keywords: names taken from arguments, base names and extensions, splitting a
// path into its directory and name, and the last-write date and time of a file.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"

// Turns the argument into its string form in place and copies its text into
// `buffer` (FILE_NAME_MAX bytes). False for nil, and for a text that holds a zero
// byte or does not fit: such a name would reach a different file than the one given.
bool arg_file_name(script_context* ctx, value_cell* cell, char* buffer);

// The name part of a path: after the last '/', else the last '\', else the last ':';
// the whole text when it has none; null for null.
const char* file_get_base_name(const char* text);
// The last '.' of the name part, or null when the name part has none.
const char* file_get_extension(const char* text);

// Splits a path at the last '\', else the last ':' (forward slashes are not
// separators here). The directory keeps the separator. "." and ".." are
// directories with an empty name. Both buffers hold `size` bytes; false, with both
// empty, when the path does not fit.
bool dir_split_path(const char* path, char* directory, char* name, int32_t size);
// Appends '\' unless the path is empty or ends with '\' or ':'; false when it does not fit.
bool dir_append_backslash(char* path, int32_t size);
// Whether the path is a disk directory: never for "mem:" and "qz:" names; a leading
// "disk:" is dropped.
bool dir_is_disk_directory(script_context* ctx, const char* path);
// The last-write time of the first file the name matches, as local time: date
// YYYYMMDD in the high word, time HHMMSS in the low word; 0 when not found.
uint64_t file_get_date_time(script_context* ctx, const char* name);

// The file-system operations of the file and directory keywords; names go to the
// operating system as given (no device prefixes).
bool file_move(script_context* ctx, const char* from, const char* to);
bool file_delete(script_context* ctx, const char* name);
bool dir_exists(script_context* ctx, const char* path);
bool dir_set_current(script_context* ctx, const char* path);
uint32_t dir_get_current(script_context* ctx, char* buffer, uint32_t size);
bool dir_create(script_context* ctx, const char* path);
