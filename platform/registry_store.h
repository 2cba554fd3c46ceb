// The registry: a store of our own, one text file per root key under
// $XDG_CONFIG_HOME/lumora/ (by default ~/.config/lumora/), named after the root
// ("CURRENT_USER.reg"). Keys are paths of names joined by '\', found without
// regard to letter case; values keep their type and bytes. Every change re-reads
// the file under an advisory lock and replaces it through a temporary file and a
// rename, so two programs never lose each other's writes and a crash never loses
// the store. A file with lines that do not read keeps every line that does: the
// file as it was is moved aside ("NAME.reg.corrupt-SECONDS") and the lines that
// read are written in its place.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// The roots, numbered as the registry keywords' root words.
enum class RegistryRoot : int32_t {
    classes_root = 1,
    current_config,
    current_user,
    dyn_data,
    local_machine,
    performance_data,
    users,
};

// Result codes, as the Windows registry functions give them.
inline constexpr int32_t REG_OK = 0;
inline constexpr int32_t REG_NOT_FOUND = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr int32_t REG_ACCESS_DENIED = 5;    // ERROR_ACCESS_DENIED: a key with subkeys
inline constexpr int32_t REG_MORE_DATA = 234;      // ERROR_MORE_DATA
inline constexpr int32_t REG_BAD_STORE = 1009;     // ERROR_BADDB: the store was corrupt
inline constexpr int32_t REG_CANNOT_WRITE = 1021;  // ERROR_CANTWRITE

struct RegistryValue {
    uint32_t type = 0;
    std::string data;
};

// Stands in for RegOpenKeyA and RegCloseKey: whether the key exists. A null
// or empty subkey is the root itself.
int32_t registry_open_key(RegistryRoot root, const char* subkey);
// Stands in for RegOpenKeyA, RegQueryValueExA (a buffer of max_bytes) and
// RegCloseKey. A null name is the key's default value. REG_NOT_FOUND for a
// missing value; *key_missing tells a missing key.
int32_t registry_query_value(RegistryRoot root, const char* subkey, const char* name, uint32_t max_bytes,
                             RegistryValue* out, bool* key_missing);
// Stands in for RegOpenKeyA, RegSetValueExA and RegCloseKey: the key must exist.
int32_t registry_set_value(RegistryRoot root, const char* subkey, const char* name, uint32_t type,
                           const void* data, uint32_t size);
// Stands in for RegCreateKeyA and RegCloseKey: creates the key and the missing
// keys on its path; an existing key is only opened.
int32_t registry_create_key(RegistryRoot root, const char* subkey);
// Stands in for RegDeleteKeyA: deletes a key without subkeys, with its values.
int32_t registry_delete_key(RegistryRoot root, const char* subkey);

}  // namespace plat
