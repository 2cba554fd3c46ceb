// The resources of Windows program files (the PE format): read, and added or
// replaced, with the program's other contents kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// One resource: its type, its name (a text) or number, its language and its bytes.
struct PeResource {
    uint32_t type = 0;
    std::string name;  // empty: the number names it
    uint32_t id = 0;
    uint16_t language = 0;
    std::vector<uint8_t> bytes;
};

// Whether the file (a native path) is a Windows program file whose headers and
// resource section, if it has one, read.
bool pe_file_is_program(const std::string& path);
// The resources of a Windows program file, or false when it is none or they do not
// read.
bool pe_read_resources(const std::string& path, std::vector<PeResource>* out);
// Stands in for BeginUpdateResourceA (keeping the existing resources),
// UpdateResourceA for each entry and EndUpdateResourceA: each resource replaces the
// one of the same type, name or number and language, or is added; names are kept in
// capitals, as the system looks them up. The new resource section replaces the old
// one when that is the file's last section and is added as a new last section
// otherwise. The file is written whole beside itself and renamed over itself, so on
// failure (false) it is as it was.
bool pe_update_resources(const std::string& path, const std::vector<PeResource>& updates);

}  // namespace plat
