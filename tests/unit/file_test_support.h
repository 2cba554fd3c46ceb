// Helpers of the file-layer tests: a scratch folder, whole-file reads and writes,
// reading a handle to its end, and QZ archives built from parts.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/files/file_device.h"

namespace filetest {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        static const unsigned run = std::random_device{}();
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("lumora-files-" + std::to_string(run) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the handle from its current position to the end, in steps of `step`.
inline std::string read_rest(value_cell h, uint32_t step = 4096) {
    std::string out;
    std::vector<char> buf(step);
    for (;;) {
        uint32_t got = file_read(h, buf.data(), step);
        if (got == 0) break;
        out.append(buf.data(), got);
    }
    return out;
}

// Opens the name for reading and gives the whole content, or "<null>".
inline std::string read_all(script_context* ctx, const std::string& name) {
    value_cell h = file_open_read(ctx, name.c_str());
    if (handle_is_null(h)) return "<null>";
    std::string s = read_rest(h);
    file_close(h);
    return s;
}

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
inline std::string le16(uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// One directory entry: the offset and the name padded to at least 13 bytes.
inline std::string qz_entry(uint32_t offset, const std::string& name) {
    std::string e = le32(offset) + name + '\0';
    if (e.size() < 4 + 13) e.resize(4 + 13, '\0');
    return e;
}

// An archive of named members: the directory, then each member as length + bytes.
inline std::string qz_archive(const std::vector<std::pair<std::string, std::string>>& members) {
    uint32_t dir = 0;
    for (const auto& m : members) dir += static_cast<uint32_t>(qz_entry(0, m.first).size());
    std::string entries, data;
    uint32_t at = 2 + dir;
    for (const auto& m : members) {
        entries += qz_entry(at, m.first);
        data += le32(static_cast<uint32_t>(m.second.size())) + m.second;
        at += 4 + static_cast<uint32_t>(m.second.size());
    }
    return le16(dir) + entries + data;
}

}  // namespace filetest
