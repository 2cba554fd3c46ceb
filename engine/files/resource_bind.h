// Binding an archive into a program file as its RCDATA resource "QZ".
#pragma once

// Writes a copy of the program file (native paths) with the archive bound in as
// its "QZ" resource and mode 0755. A resource directory the program already has
// is replaced: its other resources are kept, its "QZ" gives way to the new one.
// Returns null on success, else a message saying what failed.
const char* resource_bind(const char* program, const char* archive, const char* out);
