// INI files: the profile functions' rules on files of named sections of
// key=value lines. Section and key names match without regard to letter case and
// surrounding blanks; lines starting with ';' or '#' are comments; CR LF and LF
// line ends, a UTF-8 byte-order mark (the file is then UTF-8) and a missing final
// line end all read. A write changes only the line it concerns and replaces the
// file through a temporary file and a rename, so a crash leaves either the old
// file or the new one; the whole read-modify-write holds a lock on the file's
// folder, so processes writing one file at the same time lose none of each
// other's keys. A file is parsed once while it does not change.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Stands in for GetPrivateProfileStringA (no default): what the function leaves
// in a buffer of `size` bytes, without the final zero: the value (quotes around
// it removed) cut at size - 1 bytes; with a null key the section's key names,
// with a null section the section names, each followed by a zero byte. Empty for
// a missing file, section or key. `path` is a native path.
std::string profile_get(const std::string& path, const char* section, const char* key, uint32_t size);
// Stands in for WritePrivateProfileStringA: sets the key to the value, adding the
// section and the key when missing; a null value deletes the key, a null key the
// whole section. False when the file cannot be written, for a null section, and
// for names or values that would not read back as one line (line ends; '=' in a
// key, ']' in a section name).
bool profile_set(const std::string& path, const char* section, const char* key, const char* value);
// The native path of an INI file named the Windows way: a name without a folder
// lies in the Windows directory.
std::string profile_path(const char* windows_name);

}  // namespace plat
