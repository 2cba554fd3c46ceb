// The file-name part and the extension of a path text.
#pragma once

// Pointer into the same text just after its last '/', else after its last '\',
// else after its last ':', else the whole text; null gives null.
const char* file_get_base_name(const char* path);
// Pointer to the last '.' inside the file-name part, or null when that part has
// no '.' (or the path is null).
const char* file_get_extension(const char* path);
