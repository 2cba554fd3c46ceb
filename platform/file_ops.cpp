/*
 * Carries out Windows-style file and folder operations with POSIX and Linux calls. native() turns
 * incoming Windows paths into native ones, and names handed back are in code page 1252. Attributes
 * are put together from the file's type, its owner write bit and an extended attribute for the
 * bits a POSIX mode has no place for. FileReplacement writes a new file beside its target and
 * swaps it in: begin comes first, the caller writes through the handle it returns, and commit or
 * abort ends the replacement.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/text_case.h"
#include "platform/text_codepage.h"

namespace plat {
namespace {

constexpr const char* ATTR_XATTR = "user.lumora.attrib";
// Read-only is not stored here because the owner write bit carries it; the directory and reparse
// bits follow from the file's type.
constexpr uint32_t XATTR_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

std::string native(const char* name) { return name ? path_from_windows(name) : std::string(); }

// The hidden, system and archive bits kept on a file, 0 when none are.
uint32_t stored_bits(const std::string& path) {
    char text[16] = {};
    // One byte of the zeroed buffer is held back so that the text stays terminated for strtoul. A
    // missing attribute, or a file system without them, gives -1 and reads as no bits.
    ssize_t n = ::lgetxattr(path.c_str(), ATTR_XATTR, text, sizeof text - 1);
    if (n <= 0) return 0;
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) & XATTR_BITS;
}

// target is null when the path is no link or the link leads nowhere; the mode of the path itself
// then counts. A link to a folder gets both the reparse and the directory bit. ATTR_NORMAL is
// returned only when no other bit is set.
uint32_t attributes_of(const std::string& path, const struct stat& link, const struct stat* target) {
    uint32_t a = 0;
    const struct stat& st = target ? *target : link;
    if (S_ISLNK(link.st_mode)) a |= ATTR_REPARSE;
    if (S_ISDIR(st.st_mode)) a |= ATTR_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
    a |= stored_bits(path);
    return a ? a : ATTR_NORMAL;
}

// Case-insensitive wildcard match ('*' any run, '?' one character) of folded texts.
bool wildcard(const char* p, const char* s) {
    // These remember the latest '*' and where in the text its run ends. On a mismatch the run
    // grows by one character and matching restarts after the star. With "a*bc" and "abbc" the run
    // is empty at first, 'c' fails against the second 'b', the run becomes "b" and the rest
    // matches.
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

std::string folded(std::string text) {
    text_lower(text.data(), text.size());
    return text;
}

bool entry_of(const std::string& dir, const char* utf8_name, DirEntry* out) {
    std::string name = utf8_to_cp1252(utf8_name);
    // A name that changes on the way through the code page and back could not be passed in again
    // to reach the same file, so such entries are left out.
    if (cp1252_to_utf8(name) != utf8_name) return false;
    std::string path = (dir.empty() ? std::string() : dir) + utf8_name;
    struct stat link, target;
    if (::lstat(path.c_str(), &link) != 0) return false;
    bool followed = S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0;
    out->name = std::move(name);
    out->attributes = attributes_of(path, link, followed ? &target : nullptr);
    out->write_time = static_cast<int64_t>((followed ? target : link).st_mtim.tv_sec);
    return true;
}

// The directory part of a native path, with its slash ("" for none).
std::string dir_part(const std::string& path, std::string* last) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *last = path;
        return {};
    }
    *last = path.substr(slash + 1);
    return path.substr(0, slash + 1);
}

// Whether the file is open on a descriptor of this process other than `except`.
bool held_open(const struct stat& st, int except) {
    // Files are compared by device and inode, so one opened under another name or through a hard
    // link is found too.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    int own = ::dirfd(d);
    bool held = false;
    while (struct dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, the caller's own descriptor and the one this
        // directory scan uses.
        if (end == e->d_name || *end || fd == except || fd == own) continue;
        struct stat other;
        if (::fstat(static_cast<int>(fd), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
            held = true;
            break;
        }
    }
    ::closedir(d);
    return held;
}

}  // namespace

bool dir_read(const char* dir, std::vector<DirEntry>* out) {
    out->clear();
    std::string path = native(dir ? dir : "");
    if (!path.empty() && path.back() != '/') path += '/';
    // An empty path means the current folder, but the prefix given to entry_of stays empty, so its
    // lookups are relative too.
    DIR* d = ::opendir(path.empty() ? "." : path.c_str());
    if (!d) return false;
    while (struct dirent* e = ::readdir(d)) {
        DirEntry entry;
        if (entry_of(path, e->d_name, &entry)) out->push_back(std::move(entry));
    }
    ::closedir(d);
    // readdir promises no order. Sorting by the name's bytes makes the listing repeatable and
    // decides which entry file_find_entry returns when several match.
    std::sort(out->begin(), out->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool file_find_entry(const char* name, DirEntry* out) {
    if (!name || !*name) return false;
    std::string last;
    std::string path = native(name);
    std::string dir = dir_part(path, &last);
    if (last.empty()) return false;
    // Wildcards count in the last part of the path only; a plain name is looked up directly,
    // without reading the folder.
    if (last.find_first_of("*?") == std::string::npos) {
        std::string utf8_last = last;
        return entry_of(dir, utf8_last.c_str(), out);
    }
    std::vector<DirEntry> entries;
    // dir is already native here, while dir_read expects a name in the program's code page and
    // converts it itself.
    if (!dir_read(utf8_to_cp1252(dir).c_str(), &entries)) return false;
    std::string pattern = folded(utf8_to_cp1252(last));
    for (DirEntry& e : entries) {
        if (e.name == "." || e.name == "..") continue;
        if (wildcard(pattern.c_str(), folded(e.name).c_str())) {
            *out = std::move(e);
            return true;
        }
    }
    return false;
}

// The 64-bit result keeps the failure value -1 apart from every 32-bit attribute value.
int64_t file_attributes(const char* name) {
    if (!name || !*name) return -1;
    std::string path = native(name);
    struct stat link, target;
    if (::lstat(path.c_str(), &link) != 0) return -1;
    bool followed = S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0;
    return attributes_of(path, link, followed ? &target : nullptr);
}

bool file_set_attributes(const char* name, uint32_t attributes) {
    if (!name || !*name) return false;
    if (attributes == 0) attributes = ATTR_NORMAL;
    std::string path = native(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Only the owner's write bit changes: read-only turns 0644 into 0444, and clearing it turns
    // 0444 back into 0644.
    mode_t wanted = (attributes & ATTR_READONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    // The extended attribute is written before the mode, because changing a "user." attribute
    // needs write permission, which the chmod may take away. With no bits to keep, an attribute
    // that is absent or unsupported counts as removed.
    uint32_t bits = attributes & XATTR_BITS;
    if (bits) {
        char text[16];
        int n = std::snprintf(text, sizeof text, "%u", bits);
        // Hidden and system must be kept to count as set; archive is dropped quietly
        // where the file system keeps no extended attributes.
        if (::setxattr(path.c_str(), ATTR_XATTR, text, static_cast<size_t>(n), 0) != 0 &&
            (bits & (ATTR_HIDDEN | ATTR_SYSTEM)))
            return false;
    } else if (::removexattr(path.c_str(), ATTR_XATTR) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return false;
    }
    return wanted == mode || ::chmod(path.c_str(), wanted) == 0;
}

bool file_set_write_time(const char* name, int64_t unix_seconds) {
    File f(file_open_readwrite(name));
    if (!f.ok()) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unix_seconds);
    times[0].tv_nsec = 0;
    // The access time gets the same value as the write time, in whole seconds.
    times[1] = times[0];
    return ::futimens(static_cast<int>(f.get()), times) == 0;
}

bool file_move(const char* from, const char* to) {
    if (!from || !to || !*from || !*to) return false;
    std::string a = native(from), b = native(to);
    // With RENAME_NOREPLACE the test for an existing target is part of the rename, so no file can
    // appear between a check and the move. An existing target makes it fail, as does a move to
    // another file system.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0;
}

bool file_delete(const char* name) {
    if (!name || !*name) return false;
    std::string path = native(name);
    struct stat st;
    // lstat looks at the link itself, so a link to a folder can be deleted here while a real
    // folder is refused.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // unlink asks for write permission on the folder and ignores the file's own mode, so the
    // read-only rule has to be applied here. A link's own mode bits say nothing and are not
    // tested.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;  // read-only
    return ::unlink(path.c_str()) == 0;
}

bool dir_remove(const char* path) {
    if (!path || !*path) return false;
    return ::rmdir(native(path).c_str()) == 0;
}

bool dir_exists(const char* path) {
    if (!path || !*path) return false;
    struct stat st;
    return ::stat(native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dir_set_current(const char* path) {
    if (!path || !*path) return false;
    return ::chdir(native(path).c_str()) == 0;
}

uint32_t dir_get_current(char* buffer, uint32_t size) {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return 0;
    std::string text = utf8_to_cp1252(cwd);
    std::free(cwd);
    // A null or too small buffer gives the size needed with the terminator, success the length
    // without it. A path of 10 characters returns 10 when size is at least 11, otherwise 11, so a
    // nonzero result below size means it was copied.
    if (!buffer || text.size() + 1 > size) return static_cast<uint32_t>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

bool dir_create(const char* path) {
    if (!path || !*path) return false;
    return ::mkdir(native(path).c_str(), 0777) == 0;
}

// A name that is missing, cannot be opened or is no regular file also counts as busy.
bool file_busy(const char* name) {
    if (!name || !*name) return true;
    std::string path = native(name);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;
    struct stat st;
    bool busy = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    // This process's descriptors are searched first, as a file opened here without a flock would
    // pass the lock test below.
    if (!busy) busy = held_open(st, fd);
    if (!busy) {
        // The lock is only a probe, taken without waiting and released at once; it meets other
        // holders of a flock on the file.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            busy = true;
        else
            ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return busy;
}

bool file_same(const char* a, const char* b) {
    if (!a || !b) return false;
    struct stat sa, sb;
    if (::stat(native(a).c_str(), &sa) != 0 || ::stat(native(b).c_str(), &sb) != 0) return false;
    // An inode number is unique only within its device, so both must agree. Links and different
    // spellings of one file compare equal.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An existing file's name comes back unchanged, a missing one gives an empty text.
std::string file_short_name(const char* name) {
    if (!name || !*name) return {};
    struct stat st;
    if (::stat(native(name).c_str(), &st) != 0) return {};
    return name;
}

bool file_grant_access(const char* name, const std::vector<AccessGrant>& grants) {
    if (!name || !*name) return false;
    std::string path = native(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    for (const AccessGrant& g : grants) {
        // Access bits 1, 2 and 4 become the mode's read 4, write 2 and execute 1, then move to the
        // class found below. Access 3 for the owner gives 6 << 6, which is 0600. Bits are only
        // added to the present mode.
        mode_t bits = ((g.access & 1) ? 4 : 0) | ((g.access & 2) ? 2 : 0) | ((g.access & 4) ? 1 : 0);
        std::string user = utf8_to_cp1252(g.user);
        std::string lower = folded(g.user);
        int shift = -1;
        if (lower == "everyone") {
            shift = 0;
        } else {
            // A mode has no entries for single users, so a name is accepted only as the file's
            // owner or, failing that, as its group.
            std::string u = cp1252_to_utf8(g.user);
            if (struct passwd* pw = ::getpwnam(u.c_str()); pw && pw->pw_uid == st.st_uid)
                shift = 6;
            else if (struct group* gr = ::getgrnam(u.c_str()); gr && gr->gr_gid == st.st_gid)
                shift = 3;
        }
        // The chmod waits until every grant is resolved, so one unknown name leaves the file's
        // mode as it was.
        if (shift < 0) return false;
        mode |= bits << shift;
    }
    return ::chmod(path.c_str(), mode) == 0;
}

// Packs the local date and time as decimal digits: 5 March 2024, 14:07:09 gives 20240305 and
// 140709.
bool local_date_time(int64_t unix_seconds, int32_t* date, int32_t* time) {
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm;
    if (!::localtime_r(&t, &tm)) return false;
    *date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    *time = tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
    return true;
}

bool local_to_unix(int year, int month, int day, int hour, int minute, int second, int64_t* out) {
    // The calendar range of a Windows system time.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return false;
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] || (month == 2 && day == 29 && !leap)) return false;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out from the time zone rules whether summer time applies on that date.
    tm.tm_isdst = -1;
    time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return false;
    *out = static_cast<int64_t>(t);
    return true;
}

FileHandle FileReplacement::begin(const char* name) {
    // Drops a replacement still in progress, so the same object can be used again.
    abort();
    if (!name || !*name) return FILE_INVALID;
    target_ = native(name);
    if (target_.empty() || target_.back() == '/') return FILE_INVALID;
    struct stat st;
    bool exists = ::lstat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {  // devices, FIFOs, links: directly
        FileHandle h = file_create(name);
        // Remembered so that commit reports success without a rename: the data has gone straight
        // to the target.
        direct_ = h != FILE_INVALID;
        return h;
    }
    std::string last;
    std::string dir = dir_part(target_, &last);
    // The new file is made in the target's own folder because rename cannot cross file systems.
    // The name is cut to 64 bytes to leave room for the added parts within the length limit of a
    // file name.
    std::string pattern = dir + ".~" + last.substr(0, 64) + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return FILE_INVALID;
    temp_.assign(buf.data());
    // This descriptor stays with the object, so commit can flush the file even after the caller
    // has closed the returned handle.
    sync_fd_ = fd;
    // mkostemp creates the file with 0600, so the intended mode is worked out here: the old
    // file's, or 0666 less the umask, where 022 gives 0644. The umask can only be read by setting
    // it, hence the call that puts it back.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd, mode) != 0) mode = 0600;
    if (exists) (void)::fchown(fd, st.st_uid, st.st_gid);  // kept where allowed
    // A second, registered descriptor on the same new file, through its magic link.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    FileHandle h = file_open_native(link.c_str(), FileAccess::create);
    if (h == FILE_INVALID) abort();
    return h;
}

bool FileReplacement::commit() {
    if (direct_) return true;
    if (temp_.empty()) return false;
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file. Until the rename succeeds the old target is untouched, and on
    // failure the new file is removed.
    bool ok = ::fsync(sync_fd_) == 0 && ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        abort();
        return false;
    }
    ::close(sync_fd_);
    sync_fd_ = -1;
    temp_.clear();
    // The rename is on disk once the folder is.
    std::string last;
    std::string dir = dir_part(target_, &last);
    // A failure from here on does not change the result, as the new file already stands under the
    // target's name.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// An empty temp_ and a sync_fd_ of -1 mean there is nothing to undo, so a repeated call, or one
// after commit, does nothing. What was written directly to a device or link stays written.
void FileReplacement::abort() {
    direct_ = false;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (sync_fd_ >= 0) ::close(sync_fd_);
    sync_fd_ = -1;
}

}  // namespace plat
