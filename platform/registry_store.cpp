/*
 * Keeps registry keys and values in one text file per root, under the user's configuration
 * directory. Each public call builds a store_file, which takes the root's lock, loads the whole
 * file into a map, and answers from it or changes it and saves it all back. Nothing is cached
 * between calls, so a call sees what other processes saved before it. Lookups use folded paths and
 * names, while the entries keep a readable spelling for the file. A store_file that could not be
 * set up loads as an empty root and refuses to save.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/text_case.h"

namespace plat {
namespace {

// It starts with ';', so a file with another first line of that kind still parses: the line is
// skipped as a comment.
constexpr const char* HEADER = "; lumora registry 1";
// Indexed by the numeric RegistryRoot, 1 to 7. Slot 0 is null, so valid_root must pass before a
// store_file is built.
const char* const ROOT_FILES[] = {nullptr, "CLASSES_ROOT", "CURRENT_CONFIG", "CURRENT_USER", "DYN_DATA",
                                  "LOCAL_MACHINE", "PERFORMANCE_DATA", "USERS"};

struct reg_value {
    std::string name;  // as first written; empty for the default value
    RegistryValue value;
};
// The map key finds an entry and path is what format_store writes, so both must describe the same
// key. An empty path also tells registry_create_key that an entry is new.
struct reg_key {
    std::string path;                      // components joined by '\'
    std::map<std::string, reg_value> values;  // by folded name
};
// Keys by folded path; the root is the empty path and always there.
using reg_store = std::map<std::string, reg_key>;

std::string fold(std::string_view s) {
    std::string out(s);
    text_lower(out.data(), out.size());
    return out;
}

// The components of a subkey, empty ones dropped, joined by '\'.
std::string normal_path(const char* subkey) {
    std::string out;
    std::string_view s = subkey ? subkey : "";
    size_t i = 0;
    // The loop also runs with i at the end of the text, where find gives npos and the last step
    // ends it. "\Software\\App\" becomes "Software\App"; null or only backslashes give the empty
    // path, the root.
    while (i <= s.size()) {
        size_t end = s.find('\\', i);
        if (end == std::string_view::npos) end = s.size();
        if (end > i) {
            if (!out.empty()) out += '\\';
            out.append(s.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

// A relative XDG_CONFIG_HOME is passed over and HOME is tried. With no absolute path in either,
// the empty result leaves the store unusable, and changes then report REG_CANNOT_WRITE.
std::string config_dir() {
    const char* c = std::getenv("XDG_CONFIG_HOME");
    if (c && c[0] == '/') return std::string(c) + "/lumora";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.config/lumora";
}

// ---- the text form ----

const char HEX[] = "0123456789abcdef";

// Quoted text: printable ASCII as it is, '"' and '\' and every other byte as \xHH.
void put_quoted(std::string* out, std::string_view s) {
    *out += '"';
    // Escaping control bytes keeps a line break inside a name or text from splitting its line,
    // which parse_store relies on. a"b is written as "a\x22b".
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            *out += static_cast<char>(c);
        } else {
            *out += "\\x";
            *out += HEX[c >> 4];
            *out += HEX[c & 15];
        }
    }
    *out += '"';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one quoted text starting at *pos and leaves *pos just past the closing quote, so the
// caller can check what follows. On failure *pos is unchanged, but *out may hold a part. Bytes
// that put_quoted would escape are also accepted bare, except '"' and '\'.
bool get_quoted(std::string_view line, size_t* pos, std::string* out) {
    size_t i = *pos;
    if (i >= line.size() || line[i] != '"') return false;
    out->clear();
    for (i++; i < line.size(); i++) {
        char c = line[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        // The escape takes three characters after the backslash, so i + 3 must still be inside the
        // line.
        if (i + 3 >= line.size() || line[i + 1] != 'x') return false;
        int h = hex_digit(line[i + 2]), l = hex_digit(line[i + 3]);
        if (h < 0 || l < 0) return false;
        *out += static_cast<char>(h * 16 + l);
        i += 3;
    }
    return false;
}

// A key path in brackets: components as quoted texts joined by '\'.
void put_path(std::string* out, const std::string& path) {
    *out += '[';
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('\\', i);
        if (end == std::string::npos) end = path.size();
        if (i > 0) *out += '\\';
        put_quoted(out, std::string_view(path).substr(i, end - i));
        i = end + 1;
    }
    *out += "]\n";
}

// The inverse of put_path: ["Software"\"App"] gives Software\App, and [] gives the root.
bool get_path(std::string_view line, std::string* path) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string_view inner = line.substr(1, line.size() - 2);
    path->clear();
    size_t pos = 0;
    std::string comp;
    while (pos < inner.size()) {
        // Every component but the first needs a separator before it. A trailing one fails too,
        // because get_quoted then finds no text.
        if (!path->empty() || pos > 0) {
            if (inner[pos] != '\\') return false;
            pos++;
        }
        // An empty component, or one holding a backslash, would make a path normal_path never
        // produces, and no lookup could reach that key.
        if (!get_quoted(inner, &pos, &comp) || comp.empty() || comp.find('\\') != std::string::npos) return false;
        if (!path->empty()) *path += '\\';
        *path += comp;
    }
    return true;
}

void put_value(std::string* out, const reg_value& v) {
    if (v.name.empty())
        *out += '@';
    else
        put_quoted(out, v.name);
    *out += '=';
    const std::string& d = v.value.data;
    uint32_t type = v.value.type;
    // The sz form drops the closing NUL and get_value puts it back, so it fits only text with
    // exactly one NUL, at the end. Other type 1 data, such as text with no NUL, is written as
    // hex(1): and keeps its exact bytes.
    if (type == 1 && !d.empty() && d.back() == '\0' && d.find('\0') == d.size() - 1) {
        *out += "sz:";
        put_quoted(out, std::string_view(d).substr(0, d.size() - 1));
    } else if (type == 4 && d.size() == 4) {
        uint32_t x = 0;
        // The data is little-endian and read from its last byte down: 78 56 34 12 becomes
        // dword:12345678.
        for (int k = 3; k >= 0; k--) x = (x << 8) | static_cast<unsigned char>(d[static_cast<size_t>(k)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        *out += buf;
    } else {
        if (type == 3) {
            *out += "hex:";
        } else {
            *out += "hex(" + std::to_string(type) + "):";
        }
        // Empty data writes nothing after the colon, and get_value reads that back as empty.
        for (size_t i = 0; i < d.size(); i++) {
            if (i) *out += ',';
            unsigned char c = static_cast<unsigned char>(d[i]);
            *out += HEX[c >> 4];
            *out += HEX[c & 15];
        }
    }
    *out += '\n';
}

// Reads one line in the forms put_value writes, and must match it byte for byte for a store to
// survive a load and save. On false *v may be half filled, so the caller has to discard it.
bool get_value(std::string_view line, reg_value* v) {
    size_t pos = 0;
    if (line.empty()) return false;
    if (line[0] == '@') {
        v->name.clear();
        pos = 1;
    } else if (!get_quoted(line, &pos, &v->name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    std::string_view rest = line.substr(pos + 1);
    std::string& d = v->value.data;
    d.clear();
    if (rest.substr(0, 3) == "sz:") {
        size_t p = 3;
        if (!get_quoted(rest, &p, &d) || p != rest.size()) return false;
        d += '\0';
        v->value.type = 1;
        return true;
    }
    if (rest.substr(0, 6) == "dword:") {
        std::string_view digits = rest.substr(6);
        if (digits.size() != 8) return false;
        uint32_t x = 0;
        for (char c : digits) {
            int h = hex_digit(c);
            if (h < 0) return false;
            x = x * 16 + static_cast<uint32_t>(h);
        }
        // Lowest byte first, the reverse of put_value: 12345678 gives 78 56 34 12.
        for (int k = 0; k < 4; k++) d += static_cast<char>((x >> (8 * k)) & 0xFF);
        v->value.type = 4;
        return true;
    }
    std::string_view bytes;
    if (rest.substr(0, 4) == "hex:") {
        v->value.type = 3;
        bytes = rest.substr(4);
    } else if (rest.substr(0, 4) == "hex(") {
        size_t close = rest.find("):");
        // The type takes 1 to 10 digits, between index 4 and at most 14. That bound keeps t from
        // overflowing its 64 bits before the range test below.
        if (close == std::string_view::npos || close == 4 || close > 14) return false;
        uint64_t t = 0;
        for (char c : rest.substr(4, close - 4)) {
            if (c < '0' || c > '9') return false;
            t = t * 10 + static_cast<uint64_t>(c - '0');
        }
        if (t > 0xFFFFFFFFu) return false;
        v->value.type = static_cast<uint32_t>(t);
        bytes = rest.substr(close + 2);
    } else {
        return false;
    }
    // Two digits a byte with a comma before each but the first: "0a,ff" gives two bytes, while
    // "0a," fails for want of digits after the comma.
    for (size_t i = 0; i < bytes.size();) {
        if (i > 0) {
            if (bytes[i] != ',') return false;
            i++;
        }
        if (i + 2 > bytes.size()) return false;
        int h = hex_digit(bytes[i]), l = hex_digit(bytes[i + 1]);
        if (h < 0 || l < 0) return false;
        d += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

// Reads every line that reads; a line that does not (and the values under a key
// line that does not) is counted in *damaged and left out. A last line without its
// line end is read like the others.
void parse_store(const std::string& text, reg_store* store, size_t* damaged) {
    store->clear();
    (*store)[""].path = "";
    *damaged = 0;
    size_t pos = 0;
    bool first = true;
    // Values ahead of any key line belong to the root. Map nodes do not move, so the pointer stays
    // good while other keys are added.
    reg_key* current = &(*store)[""];
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        pos = nl + 1;
        if (first) {
            first = false;
            if (line == HEADER) continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string path;
            if (!get_path(line, &path)) {
                ++*damaged;
                current = nullptr;  // its values have no key to go to
                continue;
            }
            // A key line that comes twice continues the same entry, with the later spelling of the
            // path.
            current = &(*store)[fold(path)];
            current->path = path;
            continue;
        }
        reg_value v;
        if (!current || !get_value(line, &v)) {
            ++*damaged;
            continue;
        }
        // A repeated name replaces the earlier value. std::move is only a cast here, so fold still
        // reads the name before the assignment empties it.
        current->values[fold(v.name)] = std::move(v);
    }
}

std::string format_store(const reg_store& store, const char* root) {
    std::string out = HEADER;
    out += "\n; ";
    out += root;
    out += '\n';
    for (const auto& [folded, key] : store) {
        // parse_store makes the root by itself, so it needs a line only when it has values. Any
        // other key is written even when empty, or it would be lost.
        if (folded.empty() && key.values.empty()) continue;
        out += '\n';
        put_path(&out, key.path);
        for (const auto& [name, v] : key.values) put_value(&out, v);
    }
    return out;
}

// One root's file, read and written under its lock.
class store_file {
public:
    // Each early return leaves ok_ false, which makes load give just the root and save fail.
    // Construction waits while another process holds the lock.
    explicit store_file(RegistryRoot root) : root_(ROOT_FILES[static_cast<int32_t>(root)]) {
        std::string dir = config_dir();
        if (dir.empty() || !dir_create_native_all(dir)) return;
        path_ = dir + "/" + root_ + ".reg";
        // The lock has its own file because save replaces the .reg file by rename: a lock on that
        // one would stay with the old file while others locked the new.
        lock_fd_ = ::open((dir + "/" + root_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd_ < 0) return;
        while (::flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        ok_ = true;
    }
    ~store_file() {
        if (lock_fd_ >= 0) ::close(lock_fd_);  // closing releases the lock
    }
    store_file(const store_file&) = delete;
    store_file& operator=(const store_file&) = delete;

    // Reads the store. A store with lines that do not read keeps every line that
    // does: the file as it was is moved aside and the readable part written in its
    // place. A missing file is created empty: the first use makes it.
    void load(reg_store* store) {
        store->clear();
        (*store)[""];
        if (!ok_) return;
        std::string text;
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            save(*store);
            return;
        }
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // ok_ also blocks the save that a caller may try after this load.
            if (n < 0) ok_ = false;  // only part was read: nothing is written back
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        size_t damaged = 0;
        parse_store(text, store, &damaged);
        if (damaged == 0 || !ok_) return;
        // Aside under a name no earlier damage took.
        std::string aside = path_ + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
        std::string name = aside;
        struct stat st;
        // lstat also counts a dangling link as a taken name. A second rescue in the same second
        // gets the ending -1, the next -2.
        for (int n = 1; ::lstat(name.c_str(), &st) == 0 && n < 1000; n++) name = aside + "-" + std::to_string(n);
        ::rename(path_.c_str(), name.c_str());
        save(*store);
    }

    // Writes the whole store to a temporary file and renames it over the old one, so a reader
    // meets the old text or the new, not a half-written file. The caller's change is kept only
    // when this gives true.
    bool save(const reg_store& store) {
        if (!ok_) return false;
        std::string text = format_store(store, root_);
        // In the same directory, since rename cannot cross file systems. mkstemp fills in the X's
        // in place, so temp then holds the real name.
        std::string temp = path_ + ".XXXXXX";
        int fd = ::mkstemp(temp.data());
        if (fd < 0) return false;
        bool good = true;
        size_t done = 0;
        while (good && done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as failure too, or the loop could spin forever.
            if (n <= 0) good = false;
            else done += static_cast<size_t>(n);
        }
        // Synced before the rename, so the final name is not given to data that has yet to reach
        // the disk.
        good = good && ::fsync(fd) == 0;
        // close stands first so that it runs even after an earlier failure; its own error counts
        // as well.
        good = ::close(fd) == 0 && good;
        if (good) good = ::rename(temp.c_str(), path_.c_str()) == 0;
        if (!good) ::unlink(temp.c_str());
        return good;
    }

private:
    const char* root_;
    std::string path_;
    int lock_fd_ = -1;
    bool ok_ = false;
};

bool valid_root(RegistryRoot root) {
    auto r = static_cast<int32_t>(root);
    return r >= 1 && r <= 7;
}

}  // namespace

// A null or empty subkey names the root, which every load provides, so it opens for any valid
// root. As load makes a missing file, even this query can write.
int32_t registry_open_key(RegistryRoot root, const char* subkey) {
    if (!valid_root(root)) return REG_NOT_FOUND;
    store_file file(root);
    reg_store store;
    file.load(&store);
    return store.count(fold(normal_path(subkey))) ? REG_OK : REG_NOT_FOUND;
}

// A missing key and a missing value both give REG_NOT_FOUND; *key_missing tells them apart. It
// stays false for a root that is not valid.
int32_t registry_query_value(RegistryRoot root, const char* subkey, const char* name, uint32_t max_bytes,
                             RegistryValue* out, bool* key_missing) {
    *key_missing = false;
    if (!valid_root(root)) return REG_NOT_FOUND;
    store_file file(root);
    reg_store store;
    file.load(&store);
    auto key = store.find(fold(normal_path(subkey)));
    if (key == store.end()) {
        *key_missing = true;
        return REG_NOT_FOUND;
    }
    auto v = key->second.values.find(fold(name ? name : ""));
    if (v == key->second.values.end()) return REG_NOT_FOUND;
    // Data of exactly max_bytes still passes. On REG_MORE_DATA *out is not touched.
    if (v->second.value.data.size() > max_bytes) return REG_MORE_DATA;
    *out = v->second.value;
    return REG_OK;
}

int32_t registry_set_value(RegistryRoot root, const char* subkey, const char* name, uint32_t type,
                           const void* data, uint32_t size) {
    if (!valid_root(root)) return REG_NOT_FOUND;
    store_file file(root);
    reg_store store;
    file.load(&store);
    auto key = store.find(fold(normal_path(subkey)));
    // Setting a value does not create its key; registry_create_key has to come first.
    if (key == store.end()) return REG_NOT_FOUND;
    std::string n = name ? name : "";
    reg_value& v = key->second.values[fold(n)];
    // A new entry takes the name as given and an existing one keeps its first spelling: setting
    // PATH after Path changes the data but still writes Path.
    if (v.name.empty()) v.name = n;
    v.value.type = type;
    v.value.data.assign(static_cast<const char*>(data), size);
    return file.save(store) ? REG_OK : REG_CANNOT_WRITE;
}

int32_t registry_create_key(RegistryRoot root, const char* subkey) {
    if (!valid_root(root)) return REG_NOT_FOUND;
    store_file file(root);
    reg_store store;
    file.load(&store);
    std::string path = normal_path(subkey);
    bool added = false;
    // Every key along the path.
    for (size_t end = 0; end != std::string::npos;) {
        end = path.find('\\', end + 1);
        std::string part = path.substr(0, end);
        reg_key& k = store[fold(part)];
        // operator[] has just made the entry if its path is empty. Existing keys keep their
        // spelling, and the root, whose path is always empty, is excluded by the test on part.
        if (k.path.empty() && !part.empty()) {
            k.path = part;
            added = true;
        }
    }
    // With every key already there the file is not rewritten.
    if (!added) return REG_OK;
    return file.save(store) ? REG_OK : REG_CANNOT_WRITE;
}

// Removes one key together with its values, but only when no key lies below it; a tree has to be
// deleted from its deepest keys up.
int32_t registry_delete_key(RegistryRoot root, const char* subkey) {
    if (!valid_root(root)) return REG_NOT_FOUND;
    store_file file(root);
    reg_store store;
    file.load(&store);
    std::string folded = fold(normal_path(subkey));
    if (folded.empty()) return REG_ACCESS_DENIED;  // the root itself
    auto key = store.find(folded);
    if (key == store.end()) return REG_NOT_FOUND;
    // Looking at the next key in the map would not do: app-x sorts between app and app\y, because
    // '-' comes before '\'. Searching from "app\" lands on the first subkey if there is one, and
    // the prefix test tells it from an unrelated key.
    auto child = store.lower_bound(folded + "\\");
    if (child != store.end() && child->first.compare(0, folded.size() + 1, folded + "\\") == 0)
        return REG_ACCESS_DENIED;  // it has subkeys
    store.erase(key);
    return file.save(store) ? REG_OK : REG_CANNOT_WRITE;
}

}  // namespace plat
