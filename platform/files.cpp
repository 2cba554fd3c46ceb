#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/memory.h"
#include "platform/text_case.h"
#include "platform/text_codepage.h"

namespace plat {
namespace {

// The descriptors this layer opened, one bit per descriptor number, those of
// them that an owner holds, and those that are plain files (known at the open,
// so that asking costs no system call).
struct handle_registry {
    std::mutex guard;
    uint64_t* bits = nullptr;
    uint64_t* held = nullptr;
    uint64_t* regular = nullptr;
    size_t words = 0;
};
handle_registry registry;

// Moves whenever the process may have changed a file (see file_change_count).
std::atomic<uint64_t> change_count{0};
inline void count_change() { change_count.fetch_add(1, std::memory_order_relaxed); }

bool registry_add(int fd, bool regular) {
    std::lock_guard<std::mutex> hold(registry.guard);
    size_t word = static_cast<size_t>(fd) / 64;
    if (word >= registry.words) {
        size_t words = registry.words ? registry.words : 16;
        while (words <= word) words *= 2;
        auto* grown = static_cast<uint64_t*>(mem_realloc(registry.bits, words * sizeof(uint64_t)));
        if (!grown) return false;
        registry.bits = grown;
        auto* grown_held = static_cast<uint64_t*>(mem_realloc(registry.held, words * sizeof(uint64_t)));
        if (!grown_held) return false;  // bits is larger than needed; words stays, so nothing is lost
        registry.held = grown_held;
        auto* grown_regular = static_cast<uint64_t*>(mem_realloc(registry.regular, words * sizeof(uint64_t)));
        if (!grown_regular) return false;
        registry.regular = grown_regular;
        std::memset(registry.bits + registry.words, 0, (words - registry.words) * sizeof(uint64_t));
        std::memset(registry.held + registry.words, 0, (words - registry.words) * sizeof(uint64_t));
        std::memset(registry.regular + registry.words, 0, (words - registry.words) * sizeof(uint64_t));
        registry.words = words;
    }
    uint64_t bit = uint64_t{1} << (fd % 64);
    registry.bits[word] |= bit;
    if (regular)
        registry.regular[word] |= bit;
    else
        registry.regular[word] &= ~bit;
    return true;
}

bool registry_regular(FileHandle h) {
    if (h < 0 || h > INT32_MAX) return false;
    std::lock_guard<std::mutex> hold(registry.guard);
    size_t word = static_cast<size_t>(h) / 64;
    uint64_t bit = uint64_t{1} << (h % 64);
    return word < registry.words && (registry.bits[word] & bit) && (registry.regular[word] & bit);
}

bool registry_has(FileHandle h) {
    if (h < 0 || h > INT32_MAX) return false;
    std::lock_guard<std::mutex> hold(registry.guard);
    size_t word = static_cast<size_t>(h) / 64;
    return word < registry.words && (registry.bits[word] >> (h % 64)) & 1;
}

// Takes the descriptor out of the registry; false when it was not in it.
bool registry_take(FileHandle h) {
    if (h < 0 || h > INT32_MAX) return false;
    std::lock_guard<std::mutex> hold(registry.guard);
    size_t word = static_cast<size_t>(h) / 64;
    uint64_t bit = uint64_t{1} << (h % 64);
    if (word >= registry.words || !(registry.bits[word] & bit)) return false;
    registry.bits[word] &= ~bit;
    registry.held[word] &= ~bit;
    registry.regular[word] &= ~bit;
    return true;
}

bool name_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A directory entry's name as the program's 8-bit text, lower-cased; false
// when the name has characters the code page cannot hold (no script can name it).
bool folded_name(const char* utf8, std::string* out) {
    *out = utf8_to_cp1252(utf8);
    if (cp1252_to_utf8(*out) != utf8) return false;
    text_lower(out->data(), out->size());
    return true;
}


// The entry of `dir` whose folded name equals the folded `component` (or that
// the folded pattern matches), the smallest such name so the choice does not
// depend on directory order; empty when none.
std::string find_in_dir(const std::string& dir, const std::string& component, bool pattern) {
    std::string want;
    if (!folded_name(component.c_str(), &want)) want = component;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best, folded;
    while (struct dirent* e = ::readdir(d)) {
        if (!folded_name(e->d_name, &folded)) continue;
        bool hit = pattern ? wildcard_match(want.c_str(), folded.c_str()) : folded == want;
        if (hit && (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0)) best = e->d_name;
    }
    ::closedir(d);
    return best;
}

// Resolves each component that does not exist under its exact name to an
// existing one that differs only in letter case. Components that match
// nothing are kept as given.
std::string resolve_case(const std::string& path) {
    if (path.empty() || name_exists(path)) return path;
    std::string out = path[0] == '/' ? "/" : "";
    size_t i = 0;
    bool missing = false;  // a component matched nothing: the rest cannot exist
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') i++;
        if (i >= path.size()) break;
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string comp = path.substr(i, end - i);
        std::string candidate = out + comp;
        if (!missing && comp != "." && comp != ".." && !name_exists(candidate)) {
            std::string found = find_in_dir(out, comp, false);
            if (!found.empty())
                candidate = out + found;
            else
                missing = true;
        }
        out = candidate;
        if (end < path.size()) out += '/';
        i = end;
    }
    // Keep a trailing separator the name had.
    if (!path.empty() && path.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

// Moves a descriptor to 3 or above (so none of the standard ones is ever
// handed out), registers it, and gives it back; -1 when anything fails.
FileHandle adopt(int fd, bool regular) {
    if (fd < 0) return FILE_INVALID;
    if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return FILE_INVALID;
        fd = moved;
    }
    if (!registry_add(fd, regular)) {
        ::close(fd);
        return FILE_INVALID;
    }
    return fd;
}

FileHandle open_path(const char* path, FileAccess access) {
    if (!path || !*path) return FILE_INVALID;
    int flags = O_CLOEXEC | O_NONBLOCK;  // never wait in open (a FIFO without a writer)
    switch (access) {
    case FileAccess::read: flags |= O_RDONLY; break;
    case FileAccess::create:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        count_change();  // truncates
        break;
    case FileAccess::readwrite: flags |= O_RDWR; break;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FILE_INVALID;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a directory is no file
        ::close(fd);
        return FILE_INVALID;
    }
    // Of the flags F_SETFL changes the open set only O_NONBLOCK: clearing them all
    // clears it, without asking for the flags first.
    ::fcntl(fd, F_SETFL, 0);
    return adopt(fd, S_ISREG(st.st_mode));
}

}  // namespace

bool wildcard_match(const char* p, const char* s) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || *p == *s) {
            p++;
            s++;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') p++;
    return *p == 0;
}

namespace {
struct name_hook_record {
    void (*hook)() = nullptr;
    std::thread::id thread;
};
// Made on first use: the hook may be set before this file's own statics are.
name_hook_record& name_hook() {
    static name_hook_record record;
    return record;
}

inline void name_hook_run() {
    count_change();
    name_hook_record& r = name_hook();
    if (r.hook && std::this_thread::get_id() == r.thread) r.hook();
}
}  // namespace

uint64_t file_change_count() { return change_count.load(std::memory_order_relaxed); }

void file_name_hook_set(void (*hook)()) {
    name_hook().hook = hook;
    name_hook().thread = std::this_thread::get_id();
}

namespace {
// A Windows-style name as a native path, its letter case not yet resolved.
std::string path_mapped(const char* name) {
    name_hook_run();
    if (!name) return {};
    std::string path = cp1252_to_utf8(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        path.erase(0, 2);
    return path;
}

// Opens a Windows-style name. Reading and updating try the mapped path as it is
// first and look for a letter-case twin only when that fails, so an exact name
// costs one open and no walk of its folders; the result is the one the walk
// would give, since the walk keeps a path that exists. Creating looks first, so
// that an existing file of another letter case is the one truncated.
FileHandle open_windows(const char* name, FileAccess access) {
    std::string mapped = path_mapped(name);
    if (access != FileAccess::create) {
        FileHandle fd = open_path(mapped.c_str(), access);
        if (fd != FILE_INVALID) return fd;
    }
    std::string resolved = resolve_case(mapped);
    if (access != FileAccess::create && resolved == mapped) return FILE_INVALID;
    return open_path(resolved.c_str(), access);
}
}  // namespace

std::string path_from_windows(const char* name) { return resolve_case(path_mapped(name)); }

std::string path_folder_absolute(const char* windows_name) {
    std::string path = path_from_windows(windows_name);
    if (path.empty()) return {};
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

bool dir_create_native_all(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !dir_create_native_all(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string windows_directory() {
    std::string base;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::string(home) + "/.local/share";
    }
    std::string dir = base + "/lumora/windows";
    return dir_create_native_all(dir) ? dir : std::string();
}

std::string path_in_native_dir(const std::string& dir, const char* windows_name) {
    name_hook_run();
    std::string path = dir + "/" + cp1252_to_utf8(windows_name ? windows_name : "");
    return resolve_case(path);
}

FileHandle file_open_read(const char* name) { return open_windows(name, FileAccess::read); }

FileHandle file_create(const char* name) { return open_windows(name, FileAccess::create); }

FileHandle file_open_readwrite(const char* name) { return open_windows(name, FileAccess::readwrite); }

bool file_find_first(const char* name) {
    if (!name || !*name) return false;
    std::string path = path_from_windows(name);
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.find_first_of("*?") == std::string::npos) return !last.empty() && name_exists(path);
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return !find_in_dir(dir, last, true).empty();
}

FileHandle file_open_native(const char* path, FileAccess access) { return open_path(path, access); }

FileHandle file_open_self() { return open_path("/proc/self/exe", FileAccess::read); }

bool file_handle_known(FileHandle h) { return registry_has(h); }

void file_handle_hold(FileHandle h, bool held) {
    if (h < 0 || h > INT32_MAX) return;
    std::lock_guard<std::mutex> hold(registry.guard);
    size_t word = static_cast<size_t>(h) / 64;
    uint64_t bit = uint64_t{1} << (h % 64);
    if (word >= registry.words || !(registry.bits[word] & bit)) return;
    if (held)
        registry.held[word] |= bit;
    else
        registry.held[word] &= ~bit;
}

bool file_handle_free(FileHandle h) {
    if (h < 0 || h > INT32_MAX) return false;
    std::lock_guard<std::mutex> hold(registry.guard);
    size_t word = static_cast<size_t>(h) / 64;
    uint64_t bit = uint64_t{1} << (h % 64);
    return word < registry.words && (registry.bits[word] & bit) && !(registry.held[word] & bit);
}

uint64_t file_read(FileHandle h, void* buffer, uint64_t n) {
    if (!buffer || !registry_has(h)) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < n) {
        size_t step = n - done > (1u << 30) ? (1u << 30) : static_cast<size_t>(n - done);
        ssize_t r = ::read(static_cast<int>(h), p + done, step);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint64_t>(r);
    }
    return done;
}

uint64_t file_write(FileHandle h, const void* buffer, uint64_t n) {
    if (!buffer || !registry_has(h)) return 0;
    count_change();
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < n) {
        size_t step = n - done > (1u << 30) ? (1u << 30) : static_cast<size_t>(n - done);
        ssize_t r = ::write(static_cast<int>(h), p + done, step);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint64_t>(r);
    }
    return done;
}

uint64_t file_read_at(FileHandle h, void* buffer, uint64_t n, int64_t offset) {
    if (!buffer || offset < 0 || !registry_has(h)) return 0;
    bool regular = registry_regular(h);
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < n) {
        size_t step = n - done > (1u << 30) ? (1u << 30) : static_cast<size_t>(n - done);
        ssize_t r = ::pread(static_cast<int>(h), p + done, step, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint64_t>(r);
        // A plain file gives less than asked only at its end.
        if (regular && static_cast<size_t>(r) < step) break;
    }
    return done;
}

int64_t file_seek(FileHandle h, int64_t offset, int whence) {
    if (!registry_has(h)) return -1;
    int w;
    switch (whence) {
    case 0: w = SEEK_SET; break;
    case 1: w = SEEK_CUR; break;
    case 2: w = SEEK_END; break;
    default: return -1;
    }
    off_t r = ::lseek(static_cast<int>(h), static_cast<off_t>(offset), w);
    // A character device (/dev/null, a terminal) has no positions and answers 0 to
    // every move: any absolute position is as good as another there.
    if (w == SEEK_SET && r != static_cast<off_t>(offset) && offset >= 0) {
        struct stat st;
        if (fstat(static_cast<int>(h), &st) == 0 && S_ISCHR(st.st_mode)) return offset;
    }
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t file_size(FileHandle h) {
    if (!registry_has(h)) return -1;
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool file_is_disk(FileHandle h) { return registry_regular(h); }

bool file_close(FileHandle h) {
    if (!registry_take(h)) return false;
    return ::close(static_cast<int>(h)) == 0;
}

bool file_rename_native(const char* from, const char* to) {
    return from && to && ::rename(from, to) == 0;
}

bool file_delete_native(const char* path) { return path && ::unlink(path) == 0; }

bool file_mark_executable_native(const char* path) { return path && ::chmod(path, 0755) == 0; }

}  // namespace plat
