#include "platform/pe_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

namespace plat {

namespace {

// Program files larger than this are not read whole into memory.
constexpr uint64_t PE_FILE_MAX = uint64_t{1} << 30;
// A resource tree with more entries than this is taken as damaged.
constexpr size_t RESOURCE_ENTRIES_MAX = 65536;
constexpr uint32_t RESOURCE_DIRECTORY = 2, SECURITY_DIRECTORY = 4;
constexpr uint32_t SECTION_HEADER_BYTES = 40;
constexpr uint32_t RSRC_CHARACTERISTICS = 0x40000040;  // initialised data, readable

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
void set16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
bool power_of_two(uint32_t v) { return v && (v & (v - 1)) == 0; }

struct Section {
    uint32_t header;  // file offset of its header
    uint32_t virtual_size, va, raw_size, raw;
};

// A program file's layout, read and checked.
struct Image {
    std::vector<uint8_t> f;
    uint32_t opt = 0;           // optional header
    uint32_t directories = 0;   // the data directory
    uint32_t section_table = 0;
    uint32_t file_align = 0, section_align = 0, headers_size = 0;
    std::vector<Section> sections;

    uint32_t dir_rva(uint32_t i) const { return get32(f.data() + directories + 8 * i); }
    uint32_t dir_size(uint32_t i) const { return get32(f.data() + directories + 8 * i + 4); }
    // The section holding the address, or null.
    const Section* section_of(uint32_t rva) const {
        for (const Section& s : sections)
            if (rva >= s.va && rva - s.va < std::max(s.virtual_size, s.raw_size)) return &s;
        return nullptr;
    }
    // The file offset of n bytes at an address, when all of them are in the file.
    bool offset_of(uint32_t rva, uint64_t n, uint64_t* at) const {
        const Section* s = section_of(rva);
        if (!s) return false;
        uint64_t in = rva - s->va;
        if (in + n > s->raw_size || uint64_t{s->raw} + in + n > f.size()) return false;
        *at = s->raw + in;
        return true;
    }
};

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return false;
    bool ok = false;
    struct stat st{};
    if (::fstat(::fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= PE_FILE_MAX) {
        out->resize(static_cast<size_t>(st.st_size));
        ok = std::fread(out->data(), 1, out->size(), fp) == out->size();
    }
    std::fclose(fp);
    return ok;
}

bool parse(Image& im) {
    const std::vector<uint8_t>& f = im.f;
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') return false;
    uint32_t pe = get32(f.data() + 0x3C);
    if (uint64_t{pe} + 24 > f.size() || std::memcmp(f.data() + pe, "PE\0\0", 4) != 0) return false;
    uint32_t count = get16(f.data() + pe + 6);
    uint32_t opt_size = get16(f.data() + pe + 20);
    im.opt = pe + 24;
    if (uint64_t{im.opt} + opt_size > f.size() || opt_size < 2) return false;
    uint16_t magic = get16(f.data() + im.opt);
    uint32_t dd_at = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!dd_at || opt_size < dd_at) return false;
    uint32_t dd_count = get32(f.data() + im.opt + dd_at - 4);
    if (dd_count < 5 || opt_size < dd_at + 8 * 5) return false;
    im.directories = im.opt + dd_at;
    im.section_align = get32(f.data() + im.opt + 32);
    im.file_align = get32(f.data() + im.opt + 36);
    im.headers_size = get32(f.data() + im.opt + 60);
    if (!power_of_two(im.section_align) || !power_of_two(im.file_align)) return false;
    im.section_table = im.opt + opt_size;
    if (uint64_t{im.section_table} + uint64_t{count} * SECTION_HEADER_BYTES > f.size()) return false;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* h = f.data() + im.section_table + i * SECTION_HEADER_BYTES;
        Section s{im.section_table + i * SECTION_HEADER_BYTES, get32(h + 8), get32(h + 12), get32(h + 16), get32(h + 20)};
        if (s.raw_size && uint64_t{s.raw} + s.raw_size > f.size()) return false;
        im.sections.push_back(s);
    }
    return true;
}

// UTF-16 names to UTF-8 and back.
std::string utf8_of(const uint8_t* p, uint32_t units) {
    std::string out;
    for (uint32_t i = 0; i < units; i++) {
        uint32_t c = get16(p + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            uint32_t d = get16(p + 2 * (i + 1));
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i++;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<uint16_t> utf16_of(const std::string& s) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t c = b;
        size_t n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 1;
        if (n > 1 && i + n <= s.size()) {
            c = b & (0xFF >> (n + 1));
            for (size_t k = 1; k < n; k++) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A resource as the tree holds it: a named type is kept by its name.
struct Entry {
    std::string type_name;
    PeResource r;
};

struct Walker {
    const Image& im;
    uint64_t base, limit;  // the resource section's bytes in the file
    uint32_t base_rva;
    std::vector<Entry>* out;

    bool name_at(uint32_t rel, std::string* name) const {
        if (uint64_t{rel} + 2 > limit - base) return false;
        uint32_t units = get16(im.f.data() + base + rel);
        if (uint64_t{rel} + 2 + 2 * uint64_t{units} > limit - base) return false;
        *name = utf8_of(im.f.data() + base + rel + 2, units);
        return true;
    }

    // level 0 types, 1 names, 2 languages.
    bool walk(uint32_t rel, int level, Entry path) const {
        if (uint64_t{rel} + 16 > limit - base) return false;
        const uint8_t* d = im.f.data() + base + rel;
        uint32_t n = uint32_t{get16(d + 12)} + get16(d + 14);
        if (uint64_t{rel} + 16 + 8 * uint64_t{n} > limit - base) return false;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t* e = d + 16 + 8 * i;
            uint32_t name = get32(e), target = get32(e + 4);
            std::string text;
            if ((name & 0x80000000u) && !name_at(name & 0x7FFFFFFF, &text)) return false;
            uint32_t id = (name & 0x80000000u) ? 0 : name & 0xFFFF;
            Entry here = path;
            if (level == 0) {
                here.type_name = text;
                here.r.type = id;
            } else if (level == 1) {
                here.r.name = text;
                here.r.id = id;
            } else {
                here.r.language = static_cast<uint16_t>(id);
            }
            if (level < 2) {
                if (!(target & 0x80000000u) || !walk(target & 0x7FFFFFFF, level + 1, here)) return false;
                continue;
            }
            if (target & 0x80000000u) return false;
            if (uint64_t{target} + 16 > limit - base) return false;
            const uint8_t* data = im.f.data() + base + target;
            uint32_t rva = get32(data), size = get32(data + 4);
            uint64_t at = 0;
            if (!im.offset_of(rva, size, &at)) return false;
            here.r.bytes.assign(im.f.begin() + static_cast<ptrdiff_t>(at),
                                im.f.begin() + static_cast<ptrdiff_t>(at + size));
            if (out->size() >= RESOURCE_ENTRIES_MAX) return false;
            out->push_back(std::move(here));
        }
        return true;
    }
};

bool read_tree(const Image& im, std::vector<Entry>* out) {
    uint32_t rva = im.dir_rva(RESOURCE_DIRECTORY);
    if (rva == 0) return true;
    const Section* s = im.section_of(rva);
    if (!s) return false;
    uint64_t in = rva - s->va;
    if (in >= s->raw_size) return false;
    Walker w{im, s->raw + in, uint64_t{s->raw} + s->raw_size, rva, out};
    return w.walk(0, 0, Entry{});
}

// Orders named entries before numbered ones, names without regard to case.
struct Key {
    std::string name;  // upper case; empty: by number
    uint32_t id;
    bool operator<(const Key& o) const {
        if (name.empty() != o.name.empty()) return !name.empty();
        if (!name.empty()) return name < o.name;
        return id < o.id;
    }
};

using LanguageMap = std::map<uint32_t, const std::vector<uint8_t>*>;
using NameMap = std::map<Key, LanguageMap>;
using TypeMap = std::map<Key, NameMap>;

// The resource section for the entries at the address `va`.
std::vector<uint8_t> build_section(const std::vector<Entry>& entries, uint32_t va) {
    TypeMap tree;
    for (const Entry& e : entries)
        tree[{upper(e.type_name), e.r.type}][{upper(e.r.name), e.r.id}][e.r.language] = &e.r.bytes;

    // Directories first (root, types, names), then the name texts, the data entries
    // and the data.
    uint32_t dirs = 16 + 8 * static_cast<uint32_t>(tree.size());
    size_t leaves = 0;
    std::vector<std::string> texts;
    auto text = [&texts](const Key& k) {
        if (!k.name.empty() && std::find(texts.begin(), texts.end(), k.name) == texts.end()) texts.push_back(k.name);
    };
    for (auto& [tk, names] : tree) {
        text(tk);
        dirs += 16 + 8 * static_cast<uint32_t>(names.size());
        for (auto& [nk, langs] : names) {
            text(nk);
            dirs += 16 + 8 * static_cast<uint32_t>(langs.size());
            leaves += langs.size();
        }
    }
    std::map<std::string, uint32_t> text_at;
    uint32_t at = dirs;
    for (const std::string& t : texts) {
        text_at[t] = at;
        at += 2 + 2 * static_cast<uint32_t>(utf16_of(t).size());
    }
    at = static_cast<uint32_t>(align_up(at, 4));
    uint32_t leaf_at = at;
    at += 16 * static_cast<uint32_t>(leaves);
    std::vector<uint8_t> out(at);

    auto put_dir = [&out](uint32_t where, uint32_t named, uint32_t numbered) {
        set16(out.data() + where + 12, named);
        set16(out.data() + where + 14, numbered);
    };
    auto name_word = [&text_at](const Key& k) { return k.name.empty() ? k.id : 0x80000000u | text_at[k.name]; };
    auto count_named = [](const auto& m) {
        uint32_t n = 0;
        for (auto& [k, v] : m) n += k.name.empty() ? 0 : 1;
        return n;
    };
    for (const std::string& t : texts) {
        std::vector<uint16_t> units = utf16_of(t);
        uint32_t p = text_at[t];
        set16(out.data() + p, static_cast<uint32_t>(units.size()));
        for (size_t i = 0; i < units.size(); i++) set16(out.data() + p + 2 + 2 * i, units[i]);
    }
    // Breadth first: the root, every type's directory, every name's directory.
    uint32_t next_dir = 16 + 8 * static_cast<uint32_t>(tree.size());
    put_dir(0, count_named(tree), static_cast<uint32_t>(tree.size()) - count_named(tree));
    std::vector<std::pair<uint32_t, const NameMap*>> type_dirs;
    uint32_t slot = 16;
    for (auto& [tk, names] : tree) {
        set32(out.data() + slot, name_word(tk));
        set32(out.data() + slot + 4, 0x80000000u | next_dir);
        type_dirs.push_back({next_dir, &names});
        next_dir += 16 + 8 * static_cast<uint32_t>(names.size());
        slot += 8;
    }
    std::vector<std::pair<uint32_t, const LanguageMap*>> name_dirs;
    for (auto& [where, names] : type_dirs) {
        uint32_t named = count_named(*names);
        put_dir(where, named, static_cast<uint32_t>(names->size()) - named);
        uint32_t s = where + 16;
        for (auto& [nk, langs] : *names) {
            set32(out.data() + s, name_word(nk));
            set32(out.data() + s + 4, 0x80000000u | next_dir);
            name_dirs.push_back({next_dir, &langs});
            next_dir += 16 + 8 * static_cast<uint32_t>(langs.size());
            s += 8;
        }
    }
    uint32_t leaf = leaf_at;
    for (auto& [where, langs] : name_dirs) {
        put_dir(where, 0, static_cast<uint32_t>(langs->size()));
        uint32_t s = where + 16;
        for (auto& [lang, bytes] : *langs) {
            set32(out.data() + s, lang);
            set32(out.data() + s + 4, leaf);
            // Each resource's data begins on an 8-byte boundary.
            size_t data_at = align_up(out.size(), 8);
            out.resize(data_at + bytes->size());
            std::memcpy(out.data() + data_at, bytes->data(), bytes->size());
            set32(out.data() + leaf, va + static_cast<uint32_t>(data_at));
            set32(out.data() + leaf + 4, static_cast<uint32_t>(bytes->size()));
            leaf += 16;
            s += 8;
        }
    }
    return out;
}

// The PE checksum of the file, its own field counted as zero.
uint32_t checksum(const std::vector<uint8_t>& f, uint32_t field) {
    uint64_t sum = 0;
    for (size_t i = 0; i < f.size(); i += 2) {
        if (i == field || i == field + 2) continue;
        uint32_t w = f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
        sum += w;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + f.size());
}

// The program file with the new resource section in place of the old one.
bool rebuild(Image& im, const std::vector<Entry>& entries, std::vector<uint8_t>* out) {
    uint32_t rsrc_rva = im.dir_rva(RESOURCE_DIRECTORY);
    uint64_t raw_end = im.headers_size, va_end = 0;
    for (const Section& s : im.sections) {
        if (s.raw_size) raw_end = std::max<uint64_t>(raw_end, uint64_t{s.raw} + s.raw_size);
        va_end = std::max<uint64_t>(va_end, uint64_t{s.va} + std::max(s.virtual_size, s.raw_size));
    }
    // The old section is replaced when it is the last one both in the file and in
    // memory and holds nothing but the resources.
    const Section* last = nullptr;
    for (const Section& s : im.sections)
        if (!last || s.va > last->va) last = &s;
    bool replace = last && rsrc_rva != 0 && rsrc_rva == last->va &&
                   (last->raw_size == 0 || uint64_t{last->raw} + last->raw_size == raw_end);
    Section target{};
    uint64_t start;
    if (replace) {
        target = *last;
        start = last->raw_size ? last->raw : align_up(raw_end, im.file_align);
    } else {
        // A new section header must fit in the headers, before any section's data.
        uint64_t table_end = im.section_table + SECTION_HEADER_BYTES * (im.sections.size() + 1);
        uint64_t first_raw = im.headers_size;
        for (const Section& s : im.sections)
            if (s.raw_size) first_raw = std::min<uint64_t>(first_raw, s.raw);
        if (table_end > first_raw || im.sections.size() >= 0xFFFF) return false;
        target.header = static_cast<uint32_t>(table_end - SECTION_HEADER_BYTES);
        target.va = static_cast<uint32_t>(align_up(va_end, im.section_align));
        start = align_up(raw_end, im.file_align);
    }
    std::vector<uint8_t> section = build_section(entries, target.va);
    uint64_t raw_size = align_up(section.size(), im.file_align);
    if (start + raw_size + (im.f.size() - raw_end) > PE_FILE_MAX) return false;
    if (uint64_t{target.va} + section.size() > UINT32_MAX) return false;

    // Headers and sections up to the old end of the section data, the new section,
    // then what followed the section data (an overlay) as it was.
    std::vector<uint8_t>& f = *out;
    f.assign(im.f.begin(), im.f.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(start, raw_end)));
    f.resize(start, 0);
    f.insert(f.end(), section.begin(), section.end());
    f.resize(start + raw_size, 0);
    uint64_t overlay = im.f.size() - raw_end;
    f.insert(f.end(), im.f.begin() + static_cast<ptrdiff_t>(raw_end), im.f.end());
    int64_t shift = static_cast<int64_t>(start + raw_size) - static_cast<int64_t>(raw_end);

    uint8_t* h = f.data() + target.header;
    if (!replace) {
        std::memset(h, 0, SECTION_HEADER_BYTES);
        std::memcpy(h, ".rsrc", 5);
        set32(h + 12, target.va);
        set32(h + 36, RSRC_CHARACTERISTICS);
        set16(f.data() + im.opt - 20 + 2, static_cast<uint32_t>(im.sections.size() + 1));
    }
    set32(h + 8, static_cast<uint32_t>(section.size()));
    set32(h + 16, static_cast<uint32_t>(raw_size));
    set32(h + 20, static_cast<uint32_t>(start));
    uint32_t old_raw = replace ? target.raw_size : 0;
    uint32_t init = get32(f.data() + im.opt + 8);
    set32(f.data() + im.opt + 8, static_cast<uint32_t>(init - old_raw + raw_size));
    uint64_t image_end = align_up(uint64_t{target.va} + section.size(), im.section_align);
    for (const Section& s : im.sections)
        if (!(replace && s.header == target.header))
            image_end = std::max(image_end, align_up(uint64_t{s.va} + std::max(s.virtual_size, s.raw_size), im.section_align));
    set32(f.data() + im.opt + 56, static_cast<uint32_t>(image_end));
    uint8_t* dir = f.data() + im.directories + 8 * RESOURCE_DIRECTORY;
    set32(dir, target.va);
    set32(dir + 4, static_cast<uint32_t>(section.size()));
    // The signature table and the symbol table are found by their file offsets, in
    // the overlay.
    uint8_t* sec = f.data() + im.directories + 8 * SECURITY_DIRECTORY;
    if (uint32_t off = get32(sec); off >= raw_end && overlay > 0) set32(sec, static_cast<uint32_t>(off + shift));
    uint8_t* symbols = f.data() + im.opt - 24 + 12;
    if (uint32_t off = get32(symbols); off >= raw_end && overlay > 0) set32(symbols, static_cast<uint32_t>(off + shift));
    if (get32(f.data() + im.opt + 64) != 0) set32(f.data() + im.opt + 64, checksum(f, im.opt + 64));
    return true;
}

bool write_over(const std::string& path, const std::vector<uint8_t>& bytes) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::string temp = path + ".lumora-tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == bytes.size() && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool load(const std::string& path, Image* im, std::vector<Entry>* entries) {
    return read_file(path, &im->f) && parse(*im) && read_tree(*im, entries);
}

}  // namespace

bool pe_file_is_program(const std::string& path) {
    Image im;
    std::vector<Entry> entries;
    return load(path, &im, &entries);
}

bool pe_read_resources(const std::string& path, std::vector<PeResource>* out) {
    Image im;
    std::vector<Entry> entries;
    if (!load(path, &im, &entries)) return false;
    out->clear();
    for (Entry& e : entries) out->push_back(std::move(e.r));
    return true;
}

bool pe_update_resources(const std::string& path, const std::vector<PeResource>& updates) {
    Image im;
    std::vector<Entry> entries;
    if (!load(path, &im, &entries)) return false;
    for (const PeResource& u : updates) {
        std::string name = upper(u.name);
        auto same = [&](const Entry& e) {
            return e.type_name.empty() && e.r.type == u.type && upper(e.r.name) == name &&
                   (!name.empty() || e.r.id == u.id) && e.r.language == u.language;
        };
        auto it = std::find_if(entries.begin(), entries.end(), same);
        if (it != entries.end()) {
            it->r.bytes = u.bytes;
        } else {
            Entry e;
            e.r = u;
            e.r.name = name;
            entries.push_back(std::move(e));
        }
    }
    std::vector<uint8_t> out;
    return rebuild(im, entries, &out) && write_over(path, out);
}

}  // namespace plat
