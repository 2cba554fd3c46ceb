// File-system operations beyond opening and reading: moving, deleting,
// directories and their listings, attributes, times, access rights and
// whole-file replacement. Names are Windows-style and mapped as platform/files.h
// says ('\' to '/', drive letter dropped, letter case resolved).
//
// Attributes are the Windows bits. Read-only is the owner's write bit; hidden,
// system and archive live in the user extended attribute "user.lumora.attrib"
// where the file system keeps one, and read as clear where it does not.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace plat {

inline constexpr uint32_t ATTR_READONLY = 0x1;
inline constexpr uint32_t ATTR_HIDDEN = 0x2;
inline constexpr uint32_t ATTR_SYSTEM = 0x4;
inline constexpr uint32_t ATTR_DIRECTORY = 0x10;
inline constexpr uint32_t ATTR_ARCHIVE = 0x20;
inline constexpr uint32_t ATTR_NORMAL = 0x80;
inline constexpr uint32_t ATTR_REPARSE = 0x400;  // a symbolic link

struct DirEntry {
    std::string name;     // Windows-1252
    uint32_t attributes;  // as file_attributes gives them
    int64_t write_time;   // last write, seconds since 1970 (UTC)
};

// Stands in for FindFirstFileA / FindNextFileA / FindClose on "dir\*": every entry
// of the directory ("." and ".." included), sorted by name so listings do not
// depend on the file system's order. An empty dir is the current directory.
// Entries whose names Windows-1252 cannot hold are left out. False when the
// directory cannot be read.
bool dir_read(const char* dir, std::vector<DirEntry>* out);
// Stands in for FindFirstFileA on a name whose last component may hold '*' and '?':
// the first matching entry. False when nothing matches.
bool file_find_entry(const char* name, DirEntry* out);

// Stands in for GetFileAttributesA: the attribute bits, or -1 when the name does not exist.
int64_t file_attributes(const char* name);
// Stands in for SetFileAttributesA: 0 means normal.
bool file_set_attributes(const char* name, uint32_t attributes);
// Stands in for CreateFileA(OPEN_EXISTING, read and write) and SetFileTime with one
// time for creation, last access and last write. Linux keeps no creation time.
bool file_set_write_time(const char* name, int64_t unix_seconds);

// Stands in for MoveFileA: renames a file or directory; never replaces an existing one.
bool file_move(const char* from, const char* to);
// Stands in for DeleteFileA: removes a file (a link itself, not its target);
// refuses directories and read-only files.
bool file_delete(const char* name);
// Stands in for RemoveDirectoryA: removes an empty directory.
bool dir_remove(const char* path);
// Stands in for GetFileAttributesA and the directory bit.
bool dir_exists(const char* path);
// Stands in for SetCurrentDirectoryA.
bool dir_set_current(const char* path);
// Stands in for GetCurrentDirectoryA: writes at most size - 1 characters and a NUL;
// returns the length, or the size needed (with the NUL) when it does not fit, or 0.
uint32_t dir_get_current(char* buffer, uint32_t size);
// Stands in for CreateDirectoryA(path, null): one directory, no parents.
bool dir_create(const char* path);

// Stands in for CreateFileA(GENERIC_READ, no sharing, OPEN_EXISTING) failing: true
// when the name is missing, is no regular file, cannot be read, is held open by this
// process, or carries another process's lock.
bool file_busy(const char* name);
// Whether two names are one existing file (no Windows counterpart: there, the
// sharing rules keep a file from being created over itself while it is read).
bool file_same(const char* a, const char* b);
// Stands in for GetShortPathNameA: the path itself when it exists (Linux has no
// short names), else empty.
std::string file_short_name(const char* name);

// Stands in for BuildExplicitAccessWithNameA, SetEntriesInAclA and SetFileSecurityA
// (grant mode): each user or group gets the access bits added. The names map to the
// file's owner, its group, or "everyone" (the other users); access: 1 read, 2 write,
// 4 execute. False when a name maps to none of them or the mode cannot be changed.
struct AccessGrant {
    std::string user;
    uint32_t access;
};
bool file_grant_access(const char* name, const std::vector<AccessGrant>& grants);

// Stands in for FileTimeToLocalFileTime and FileTimeToSystemTime: YYYYMMDD and HHMMSS.
bool local_date_time(int64_t unix_seconds, int32_t* date, int32_t* time);
// Stands in for SystemTimeToFileTime and LocalFileTimeToFileTime: false for a date
// or time that is no calendar time.
bool local_to_unix(int year, int month, int day, int hour, int minute, int second, int64_t* out);

// Writing a whole file so that the old one stays whole until the new one is complete:
// the data goes to a new file in the same folder, which commit() renames over the
// name. A name that is no regular file (a device, a FIFO) or a symbolic link is
// written directly instead.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { abort(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // A handle to write to (a registered one, see platform/files.h), or FILE_INVALID.
    FileHandle begin(const char* name);
    // Flushes and renames the new file over the name; the handle must be closed
    // first. False (the old file kept) when that fails.
    bool commit();
    // Drops the new file; the old one stays.
    void abort();

private:
    std::string temp_;    // native path of the new file, empty when writing directly
    std::string target_;  // native path of the name
    int sync_fd_ = -1;    // the new file, kept open to flush it
    bool direct_ = false; // written to the name itself
};

}  // namespace plat
