/*
 * Reads and edits INI text as byte offsets into one string. Parsing records lines, sections and
 * keys as ranges, so a lookup goes from a folded name through a map to a substring, and a write
 * can copy the untouched lines byte for byte. Reads share parsed documents through a small cache
 * behind one mutex. Writes go round that cache: they lock the folder, read the file again, mark
 * lines to drop, replace or follow, rename the new text into place and only then drop the cached
 * copy.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/text_case.h"
#include "platform/text_codepage.h"

namespace plat {
namespace {

// What tells one version of a file from another.
struct file_identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const file_identity& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// A missing path and one that is not a regular file both give the default identity, so an absent
// file compares equal to itself and can be cached. *mode is then left as the caller set it.
file_identity identity_of(const std::string& path, mode_t* mode = nullptr) {
    file_identity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    if (mode) *mode = st.st_mode & 07777;
    return id;
}

// Offsets into ini_doc::text. For a first line "a=1" with CR LF, begin is 0, end 3 and next 5; end
// equals next only on a last line without a line end.
struct ini_line {
    size_t begin, end, next;  // text, its end without the line end, the next line's start
};
struct ini_key {
    size_t line;
    size_t key_begin, key_end;      // the key's text, trimmed
    size_t value_begin, value_end;  // the value's text, trimmed
};
struct ini_section {
    size_t header;  // line of "[name]"
    size_t last;    // last line before the next section header
    std::string name;
    std::vector<ini_key> keys;
    std::unordered_map<std::string, size_t> index;  // folded key name -> first key
};
struct ini_doc {
    file_identity id;
    uint64_t checked = 0;  // when id was last compared with the disk
    std::string text;
    bool utf8 = false;  // a byte-order mark: names and values are UTF-8
    std::string eol = "\r\n";
    std::vector<ini_line> lines;
    std::vector<ini_section> sections;
    std::unordered_map<std::string, size_t> index;  // folded section name -> first section
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

void trim(const std::string& t, size_t* b, size_t* e) {
    while (*b < *e && is_blank(t[*b])) ++*b;
    while (*e > *b && is_blank(t[*e - 1])) --*e;
}

// Gives the form in which names are compared and indexed. In UTF-8 only A to Z change, which
// leaves the bytes of longer characters alone; other files go through text_lower in place.
std::string fold(std::string_view s, bool utf8) {
    std::string out(s);
    if (utf8) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    } else {
        text_lower(out.data(), out.size());
    }
    return out;
}

// Fills a fresh document whose text is already set, in two passes: the first cuts lines, the
// second finds headers and keys, since a section's last line needs the line count.
void parse(ini_doc* d) {
    const std::string& t = d->text;
    size_t pos = 0;
    if (t.size() >= 3 && std::memcmp(t.data(), "\xEF\xBB\xBF", 3) == 0) {
        d->utf8 = true;
        pos = 3;
    }
    size_t lf = t.find('\n', pos);
    // The first line end decides what later writes use for lines they add; a file with none keeps
    // CR LF.
    if (lf != std::string::npos) d->eol = lf > 0 && t[lf - 1] == '\r' ? "\r\n" : "\n";
    while (pos < t.size()) {
        size_t nl = t.find('\n', pos);
        size_t next = nl == std::string::npos ? t.size() : nl + 1;
        size_t end = nl == std::string::npos ? t.size() : nl;
        if (end > pos && t[end - 1] == '\r') end--;
        d->lines.push_back({pos, end, next});
        pos = next;
    }
    for (size_t i = 0; i < d->lines.size(); i++) {
        size_t b = d->lines[i].begin, e = d->lines[i].end;
        trim(t, &b, &e);
        if (b == e || t[b] == ';' || t[b] == '#') continue;
        if (t[b] == '[') {
            size_t close = t.find(']', b);
            // A header without its bracket runs to the end of the line. find may also hit a
            // bracket on a later line, which the test against e rules out.
            size_t nb = b + 1, ne = close == std::string::npos || close > e ? e : close;
            trim(t, &nb, &ne);
            if (!d->sections.empty()) d->sections.back().last = i - 1;
            // The section reaches to the file's last line until another header shortens it.
            ini_section s{i, d->lines.size() - 1, t.substr(nb, ne - nb), {}, {}};
            // emplace keeps an entry that is already there, so of two sections with one name
            // lookups see the first; the same holds for keys below.
            d->index.emplace(fold(s.name, d->utf8), d->sections.size());
            d->sections.push_back(std::move(s));
            continue;
        }
        size_t eq = t.find('=', b);
        // Lines before the first header have no section to belong to, and an equals sign past e
        // belongs to a later line.
        if (d->sections.empty() || eq == std::string::npos || eq >= e) continue;
        size_t kb = b, ke = eq, vb = eq + 1, ve = e;
        trim(t, &kb, &ke);
        trim(t, &vb, &ve);
        ini_section& s = d->sections.back();
        s.index.emplace(fold(std::string_view(t).substr(kb, ke - kb), d->utf8), s.keys.size());
        s.keys.push_back({i, kb, ke, vb, ve});
    }
}

// A file that does not exist gives an empty document, so profile_set can build a new one from it;
// null means the file is there but could not be opened.
std::shared_ptr<ini_doc> read_doc(const std::string& path, const file_identity& id) {
    auto d = std::make_shared<ini_doc>();
    d->id = id;
    if (id.exists) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            d->text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
    }
    parse(d.get());
    return d;
}

// Parsed files, kept while they do not change; a few at a time.
struct doc_cache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<ini_doc>> docs;
};
doc_cache& cache() {
    static doc_cache c;
    return c;
}
constexpr size_t CACHE_FILES = 8;

uint64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// A cached file is looked at again on the disk at most this often; this
// program's own writes drop it from the cache at once.
constexpr uint64_t RECHECK_NS = 1000000;

// The cache lock is held through the file read, so threads asking for one new file at the same
// time parse it once.
std::shared_ptr<ini_doc> load(const std::string& path) {
    doc_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.docs.find(path);
    uint64_t now = now_ns();
    if (it != c.docs.end() && now - it->second->checked < RECHECK_NS) return it->second;
    // Taken before the read: a change during the read leaves the older identity on the document,
    // so the next look at the disk finds a difference and parses again.
    file_identity id = identity_of(path);
    if (it != c.docs.end() && it->second->id == id) {
        it->second->checked = now;
        return it->second;
    }
    std::shared_ptr<ini_doc> d = read_doc(path, id);
    if (!d) return nullptr;
    d->checked = now;
    // With eight files held, a new path pushes out the one that sorts first, whatever its age.
    if (c.docs.size() >= CACHE_FILES && it == c.docs.end()) c.docs.erase(c.docs.begin());
    c.docs[path] = d;
    return d;
}

void forget(const std::string& path) {
    doc_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.docs.erase(path);
}

// A name as the script gives it, in the file's encoding, trimmed.
std::string name_in(const ini_doc& d, const char* name) {
    std::string s = d.utf8 ? cp1252_to_utf8(name) : std::string(name);
    size_t b = 0, e = s.size();
    trim(s, &b, &e);
    return s.substr(b, e - b);
}

std::string text_out(const ini_doc& d, std::string_view s) { return d.utf8 ? utf8_to_cp1252(s) : std::string(s); }

const ini_section* find_section(const ini_doc& d, const char* section) {
    auto it = d.index.find(fold(name_in(d, section), d.utf8));
    return it == d.index.end() ? nullptr : &d.sections[it->second];
}

// Writes the whole text to a temporary file beside the path and renames it over.
bool replace_file(const std::string& path, const std::string& text, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // mkstemp creates the file for its owner alone, so the wanted mode is set here; fsync comes
    // before the rename so that the name does not move to data still unwritten.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs after a failure too.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool one_line(const char* s) { return !s || !std::strpbrk(s, "\r\n"); }

// An exclusive lock on the folder of a file for one read-modify-write, so that two
// processes changing the same file one after the other each see the other's
// change. The folder is locked, not the file, because each write replaces the
// file with a new one (and the first creates it). Without the right to open the
// folder the write goes on unlocked.
class folder_lock {
public:
    explicit folder_lock(const std::string& path) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~folder_lock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

// Null counts as an empty name. An empty result, when there is no Windows directory, is refused by
// both profile_get and profile_set.
std::string profile_path(const char* windows_name) {
    const char* name = windows_name ? windows_name : "";
    if (!std::strpbrk(name, "/\\:")) {
        std::string dir = windows_directory();
        return dir.empty() ? std::string() : path_in_native_dir(dir, name);
    }
    return path_from_windows(name);
}

std::string profile_get(const std::string& path, const char* section, const char* key, uint32_t size) {
    if (path.empty() || size == 0) return {};
    std::shared_ptr<ini_doc> d = load(path);
    if (!d) return {};
    std::string out;
    if (!section || !key) {
        // Lists: each name ends with a zero byte, and all fit in size - 1 bytes.
        auto add = [&](std::string_view name) { out += text_out(*d, name), out += '\0'; };
        if (!section) {
            for (const ini_section& s : d->sections) add(s.name);
        } else if (const ini_section* s = find_section(*d, section)) {
            for (const ini_key& k : s->keys) add(std::string_view(d->text).substr(k.key_begin, k.key_end - k.key_begin));
        }
        // A cut list still ends in a zero byte: with size 10, "alpha" and "beta" make 11 bytes,
        // which become "alpha", zero, "be", zero, 9 bytes in all.
        if (out.size() > size - 1) out.resize(size > 1 ? size - 2 : 0), out += '\0';
        return out;
    }
    const ini_section* s = find_section(*d, section);
    if (!s) return {};
    auto it = s->index.find(fold(name_in(*d, key), d->utf8));
    if (it == s->index.end()) return {};
    const ini_key& k = s->keys[it->second];
    size_t b = k.value_begin, e = k.value_end;
    // Takes off one matching pair, so blanks inside quotes survive the earlier trim; the length
    // test keeps a lone quote from counting as both ends.
    if (e - b >= 2 && (d->text[b] == '"' || d->text[b] == '\'') && d->text[e - 1] == d->text[b]) b++, e--;
    out = text_out(*d, std::string_view(d->text).substr(b, e - b));
    if (out.size() > size - 1) out.resize(size - 1);
    return out;
}

bool profile_set(const std::string& path, const char* section, const char* key, const char* value) {
    if (path.empty() || !section) return false;
    if (!one_line(section) || !one_line(key) || !one_line(value) || std::strchr(section, ']') ||
        (key && (std::strchr(key, '=') || key[0] == '[' || key[0] == ';' || key[0] == '#')))
        return false;
    // Taken before the file is looked at and released on return, after the rename; reading first
    // would let another process write in between.
    folder_lock lock(path);
    // Used when the file is new; otherwise identity_of puts the old file's permissions here.
    mode_t mode = 0644;
    file_identity id = identity_of(path, &mode);
    std::shared_ptr<ini_doc> d = read_doc(path, id);  // the file as it is now, not a cached copy
    if (!d) return false;
    const std::string& t = d->text;
    const ini_section* s = find_section(*d, section);
    std::vector<char> drop(d->lines.size(), 0);
    size_t replace_line = SIZE_MAX, insert_after = SIZE_MAX;
    std::string new_line;
    bool append_section = false;
    if (!key || !value) {
        if (!id.exists) return true;  // nothing to delete
        std::string want_key = key ? fold(name_in(*d, key), d->utf8) : std::string();
        std::string want_section = fold(name_in(*d, section), d->utf8);
        bool changed = false;
        // Deleting visits repeated sections and repeated keys as well; removing just the first
        // would let the next one show through in lookups.
        for (const ini_section& sec : d->sections) {
            if (fold(sec.name, d->utf8) != want_section) continue;
            if (!key) {
                for (size_t i = sec.header; i <= sec.last; i++) drop[i] = 1;
                changed = true;
                continue;
            }
            for (const ini_key& k : sec.keys)
                if (fold(std::string_view(t).substr(k.key_begin, k.key_end - k.key_begin), d->utf8) == want_key)
                    drop[k.line] = 1, changed = true;
        }
        if (!changed) return true;
    } else {
        std::string k_text = name_in(*d, key);
        std::string v_text = d->utf8 ? cp1252_to_utf8(value) : std::string(value);
        if (s) {
            auto it = s->index.find(fold(k_text, d->utf8));
            if (it != s->index.end()) {
                const ini_key& k = s->keys[it->second];
                replace_line = k.line;
                // The key keeps its spelling from the file, but blanks around it go: "  Name = x"
                // set to y becomes "Name=y".
                new_line = t.substr(k.key_begin, k.key_end - k.key_begin) + "=" + v_text;
            } else {
                // After the section's last line that is not blank.
                insert_after = s->header;
                // Blank lines that set off the next header thus stay below the new key; a section
                // with nothing but its header gets it right under the header.
                for (size_t i = s->header; i <= s->last; i++) {
                    size_t b = d->lines[i].begin, e = d->lines[i].end;
                    trim(t, &b, &e);
                    if (b < e) insert_after = i;
                }
                new_line = k_text + "=" + v_text;
            }
        } else {
            append_section = true;
            new_line = "[" + name_in(*d, section) + "]" + d->eol + k_text + "=" + v_text;
        }
    }
    std::string out;
    out.reserve(t.size() + new_line.size() + 8);
    // parse starts the first line after the byte-order mark, so the mark is copied on its own.
    if (d->utf8) out.append(t, 0, 3);
    for (size_t i = 0; i < d->lines.size(); i++) {
        const ini_line& l = d->lines[i];
        if (drop[i]) continue;
        if (i == replace_line) {
            out += new_line;
            out.append(t, l.end, l.next - l.end);
        } else {
            out.append(t, l.begin, l.next - l.begin);
        }
        if (i == insert_after) {
            // "[a]" without a line end becomes "[a]", line end, "k=1", and the file still ends
            // without one.
            if (l.next == l.end) out += d->eol;  // the last line had no line end
            out += new_line;
            if (l.next != l.end) out += d->eol;
        }
    }
    if (append_section) {
        // Keeps the header off an unfinished last line; an empty file gets no leading line end.
        if (!out.empty() && out.back() != '\n') out += d->eol;
        out += new_line + d->eol;
    }
    bool ok = replace_file(path, out, mode);
    // After the rename, not before: a load in between would cache the old file again.
    forget(path);
    return ok;
}

}  // namespace plat
