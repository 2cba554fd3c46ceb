// The "resource:" device: resources bound into the program file (or another
// module file) through the appended directory of resource_dir.h. Without a
// directory entry of its own, the program has its built-in resources: the
// placeholder archive as RCDATA "QZ".
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "platform/files.h"

struct script_context;

// The stock placeholder archive: a valid QZ archive of exactly this size. Any
// other size of the program's "qz" resource means a presentation is bound in.
inline constexpr int32_t RESOURCE_PLACEHOLDER_SIZE = 1902;
extern const uint8_t resource_placeholder_qz[RESOURCE_PLACEHOLDER_SIZE];

// The Win32 type number of a resource-type word ("RCDATA", "bitmap" ...,
// without regard to case), or 0 for a word not in the table.
uint32_t resource_type_number(const char* word);

// Where the resource (type, text name) lies in an open module file.
bool resource_locate(plat::FileHandle module, uint32_t type, const char* name, uint64_t* offset, uint64_t* size);
// The size of the program's own resource (type, name), built-in ones included,
// or -1 when it has none. Start-up compares the "qz" RCDATA size with the
// placeholder's.
int64_t resource_own_size(uint32_t type, const char* name);

// Opens the text after "resource:" (MODULE, MODULE:NAME or MODULE:NAME:TYPE) as
// a read-only file over a copy of the resource bytes, or the null handle.
value_cell resource_device_open(script_context* ctx, const char* spec);

// Registers the "resource:" device with the name search.
void resource_device_register();
