// QZ archives: files of named members behind a small directory. Mounting reads
// the directory into memory and adds the archive to the process-wide mount
// list, which every read by name searches before the resources and the disk.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"

// A mounted archive (kind QZ).
struct qz_archive_object {
    value_cell directory;  // ARRAY: member name (lower-case STRING) -> member offset
    value_cell file;       // the archive's open file, held
};

// ARRAY: archive name (STRING, as given to qz_mount) -> QZ object; nil when
// nothing is mounted. Process-wide: mounts outlive scripts.
extern value_cell qz_mount_list;

// Mounts the archive file `name` (any name file_open_read opens). False when it
// does not open.
bool qz_mount(script_context* ctx, const char* name);
// Empties the mount list.
void qz_unmount_all();
// The member `name` (a leading "qz:" removed, matched exactly) of the first
// archive in mount-list order that holds it, or the null handle.
value_cell qz_open_member(script_context* ctx, const char* name, bool readable, bool writable);
// The member names of all mounted archives that match the wildcard pattern
// ('*', '?', without regard to case), each followed by CR LF, as a STRING; nil
// when none matches.
value_cell qz_list_names(script_context* ctx, const char* pattern);
// Reads one directory level (and what it chains) into the directory ARRAY; false when
// a member could not be kept for want of memory.
bool qz_read_directory(script_context* ctx, value_cell file, value_cell* directory, uint32_t offset);
// The QZ destructor, run by the object table.
void qz_archive_destroy(uint32_t handle);
// Forgets the mount list once the object table is gone.
void qz_after_free_all();

// Keywords.
void kw_qzopen(script_context* ctx);
void kw_qzclose(script_context* ctx);
void kw_qzreset(script_context* ctx);
void kw_var_qzhandle(script_context* ctx);
void kw_var_qzmergereverse(script_context* ctx);
void kw_var_qzname(script_context* ctx);
void kw_var_qznameprev(script_context* ctx);

// Registers the QZ kind.
void qz_register();
