/*
 * Copies the images of an icon file into a program as icon resources, with group resources that
 * list them. The icon file is read and checked in full first, then the group directory is built
 * from the images, and after that the target is written, so a bad icon file leaves the target
 * untouched. Image ids count up from one starting number, and the directory and the writer must
 * derive them alike. Problems travel back as negative codes, which the keyword pushes for the
 * script.
 */
#include "system/icons.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "engine/files/file_device.h"
#include "engine/files/resource_bind.h"
#include "engine/files/resource_dir.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "platform/files.h"
#include "platform/pe_resources.h"
#include "system/applications.h"

namespace {

constexpr uint32_t RT_ICON = 3, RT_GROUP_ICON = 14;
constexpr uint16_t DEFAULT_LANGUAGE = 1033;
// Each failure has its own code, so a script can tell which step stopped. The keyword pushes 0,
// which is none of these, when it has fewer than two arguments.
constexpr int32_t DONE = 1, NO_FILE = -1, DIRECTORY_SHORT = -5, IMAGE_SHORT = -7, CANNOT_OPEN_TARGET = -9,
                  ICON_WRITE_FAILED = -11, GROUP_WRITE_FAILED = -12, COMMIT_FAILED = -13, RESERVED_UNREAD = -14,
                  RESERVED_NOT_ZERO = -15, TYPE_UNREAD = -16, NOT_AN_ICON = -17, COUNT_UNREAD = -18;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more moved
    // up 24 bits does not fit in a signed int.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t get32be(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
}
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Derives an image's fields from its header, checking that the header and the
// colour and mask bits it describes lie within the image's bytes. An image stored as
// PNG data takes its size from the PNG header.
bool derive(icon_image* im) {
    const std::vector<uint8_t>& b = im->bytes;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 24 bytes reach to the end of the PNG's width and height, which are stored high byte
    // first at 16 and 20.
    if (b.size() >= 24 && std::memcmp(b.data(), png, 8) == 0) {
        uint32_t w = get32be(b.data() + 16), h = get32be(b.data() + 20);
        if (w == 0 || h == 0 || w > 65535 || h > 65535) return false;
        im->width = static_cast<int32_t>(w);
        im->height = static_cast<int32_t>(h);
        // Fixed values for the group entry; the PNG's own colour type is not looked at.
        im->planes = 1;
        im->bits = 32;
        return true;
    }
    if (b.size() < 40) return false;
    uint32_t header = get32(b.data());
    int32_t width = static_cast<int32_t>(get32(b.data() + 4)), height = static_cast<int32_t>(get32(b.data() + 8));
    int32_t planes = get16(b.data() + 12), bits = get16(b.data() + 14);
    uint32_t used = get32(b.data() + 32);
    // The stored height counts the colour rows and the mask rows together, so its limit is twice
    // 65535 and it is halved below. Zero and negative heights are refused.
    if (header < 40 || header > b.size() || width <= 0 || height <= 0 || width > 65535 || height > 131070) return false;
    // Both factors can reach 65535, and their product would overflow 32 bits, hence the 64-bit
    // type.
    int64_t depth = int64_t{planes} * bits;
    if (depth < 1 || depth > 32) return false;
    // A stated number of colours wins; 0 means the full table for 1, 4 or 8 bits and no table for
    // other depths.
    uint64_t table = used ? used : bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    if (table > 256) return false;
    int32_t rows = height / 2;
    uint64_t row_bytes = (uint64_t(width) * static_cast<uint64_t>(depth) + 31) / 32 * 4;
    uint64_t mask_bytes = (uint64_t(width) + 31) / 32 * 4;
    // Rows are padded to four bytes. A 16 x 16 image at 4 bits needs 40 for the header, 16 * 4 for
    // colours, 8 * 16 for pixels and 4 * 16 for the mask: 296 bytes.
    uint64_t need = header + table * 4 + row_bytes * static_cast<uint64_t>(rows) + mask_bytes * static_cast<uint64_t>(rows);
    if (need > b.size()) return false;
    im->width = width;
    im->height = rows;
    im->planes = planes;
    im->bits = bits;
    return true;
}

bool integer_like(value_cell c) { return cell_is_int(c) || string_looks_int(c); }

struct group_arg {
    std::string name;  // empty: the number names it
    uint32_t id;
    uint16_t language;
};

// Writes the icon and group resources into the target: a Windows program file, or a
// program with a resource directory of our own; the keyword's code.
int32_t write_resources(const std::string& target, const std::vector<icon_image>& images, uint32_t first,
                        const std::vector<group_arg>& groups, const std::vector<uint8_t>& directory) {
    if (plat::pe_file_is_program(target)) {
        std::vector<plat::PeResource> updates;
        for (size_t i = 0; i < images.size(); i++) {
            plat::PeResource r;
            r.type = RT_ICON;
            // Ids wrap at 16 bits exactly as in fileicon_group; if the two differed, the groups
            // would point at the wrong images.
            r.id = (first + static_cast<uint32_t>(i)) & 0xFFFF;
            r.language = DEFAULT_LANGUAGE;
            r.bytes = images[i].bytes;
            updates.push_back(std::move(r));
        }
        for (const group_arg& g : groups) {
            plat::PeResource r;
            r.type = RT_GROUP_ICON;
            r.name = g.name;
            r.id = g.id;
            r.language = g.language;
            r.bytes = directory;
            updates.push_back(std::move(r));
        }
        return plat::pe_update_resources(target, updates) ? DONE : COMMIT_FAILED;
    }
    if (!resource_file_has_directory(target.c_str())) return CANNOT_OPEN_TARGET;
    // The directory keeps one resource of a type and name: languages do not apply.
    std::vector<resource_item> items;
    for (size_t i = 0; i < images.size(); i++) {
        uint32_t id = (first + static_cast<uint32_t>(i)) & 0xFFFF;
        // Id 0 is refused in this kind of target. It arises when the count wraps: starting from
        // 65535, the second image would get it.
        if (id == 0) return ICON_WRITE_FAILED;
        // The items hold pointers into images, groups and directory, so these must stay unchanged
        // until resource_put returns.
        items.push_back({RESOURCE_TYPE_ICON, id, nullptr, images[i].bytes.data(), images[i].bytes.size()});
    }
    for (const group_arg& g : groups) {
        // A group without a name needs a number other than 0, and a name must be shorter than
        // RESOURCE_NAME_MAX.
        if (g.name.empty() ? g.id == 0 : g.name.size() >= RESOURCE_NAME_MAX) return GROUP_WRITE_FAILED;
        items.push_back({RESOURCE_TYPE_GROUPICON, g.name.empty() ? g.id : 0, g.name.c_str(), directory.data(),
                         directory.size()});
    }
    // resource_put reports failure with a nonzero value, hence the reversed order of the codes.
    return resource_put(target.c_str(), items.data(), static_cast<uint32_t>(items.size())) ? COMMIT_FAILED : DONE;
}

}  // namespace

// On failure, out keeps the images read up to that point, so callers must go by the code and not
// by whether it is empty.
int32_t fileicon_read(script_context* ctx, const char* name, std::vector<icon_image>* out) {
    value_cell f = file_open_read(ctx, name);
    if (handle_is_null(f)) return NO_FILE;
    int64_t size = file_seek(f, 0, 2);
    file_seek(f, 0, 0);
    int32_t code = DONE;
    uint8_t word[2];
    uint32_t count = 0;
    std::vector<uint8_t> entries;
    // The header is three 16-bit words: 0, 1 for an icon, and the number of images. The chain
    // stops at the first that fails, and word is left holding the count.
    if (file_read(f, word, 2) != 2) code = RESERVED_UNREAD;
    else if (get16(word) != 0) code = RESERVED_NOT_ZERO;
    else if (file_read(f, word, 2) != 2) code = TYPE_UNREAD;
    else if (get16(word) != 1) code = NOT_AN_ICON;
    else if (file_read(f, word, 2) != 2) code = COUNT_UNREAD;
    if (code == DONE) {
        count = get16(word);
        entries.resize(16 * size_t{count});
        if (file_read(f, entries.data(), static_cast<uint32_t>(entries.size())) != entries.size()) code = DIRECTORY_SHORT;
    }
    for (uint32_t i = 0; code == DONE && i < count; i++) {
        // Just the length and offset of the 16-byte entry are used; size and colours are derived
        // from the image itself. The test below subtracts the offset from the file size because
        // the sum of two 32-bit values could wrap.
        uint32_t length = get32(entries.data() + 16 * i + 8), offset = get32(entries.data() + 16 * i + 12);
        // An image past the end of the file is cut short before any memory is taken.
        if (size >= 0 && (offset > size || length > size - offset)) {
            code = IMAGE_SHORT;
            break;
        }
        icon_image im{};
        im.bytes.resize(length);
        if (file_seek(f, offset, 0) != offset || file_read(f, im.bytes.data(), length) != length || !derive(&im)) {
            code = IMAGE_SHORT;
            break;
        }
        out->push_back(std::move(im));
    }
    file_close(f);
    return code;
}

// Builds the resource form of the icon directory: the same 6-byte header as in the file, then 14
// bytes per image instead of 16, ending in a 16-bit resource id where the file has a 32-bit
// offset.
std::vector<uint8_t> fileicon_group(const std::vector<icon_image>& images, uint32_t first) {
    std::vector<uint8_t> d;
    put16(d, 0);
    put16(d, 1);
    put16(d, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); i++) {
        const icon_image& im = images[i];
        int32_t depth = im.planes * im.bits;
        // One byte per side, so 256 is stored as 0, which is how the icon format writes that size.
        d.push_back(static_cast<uint8_t>(im.width));
        d.push_back(static_cast<uint8_t>(im.height));
        // The number of colours below 8 bits, such as 16 for a depth of 4; from 8 bits up the
        // field is 0.
        d.push_back(static_cast<uint8_t>(depth < 8 ? 1 << depth : 0));
        d.push_back(0);
        put16(d, static_cast<uint32_t>(im.planes));
        put16(d, static_cast<uint32_t>(im.bits));
        put32(d, static_cast<uint32_t>(im.bytes.size()));
        put16(d, (first + static_cast<uint32_t>(i)) & 0xFFFF);
    }
    return d;
}

void kw_fileiconset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t code = 0;
    if (n >= 2) {
        std::string target = system_arg_text(ctx, &ctx->stack_top[0]);
        std::string icon = system_arg_text(ctx, &ctx->stack_top[1]);
        int32_t i = 2;
        uint32_t first = 1;
        // The first integer after the icon file is the starting id, never a group: a lone 5 there
        // numbers the images from 5 and adds no group.
        if (i < n && integer_like(ctx->stack_top[i])) {
            first = static_cast<uint32_t>(cell_to_int(ctx, ctx->stack_top[i]));
            i++;
            if (i < n && integer_like(ctx->stack_top[i])) i++;  // taken, and without effect
        }
        std::vector<group_arg> groups;
        while (i < n) {
            group_arg g{};
            g.language = DEFAULT_LANGUAGE;
            if (integer_like(ctx->stack_top[i])) {
                g.id = static_cast<uint32_t>(cell_to_int(ctx, ctx->stack_top[i])) & 0xFFFF;
            } else {
                g.name = system_arg_text(ctx, &ctx->stack_top[i]);
            }
            i++;
            // An integer right after a group is its language, so two numbered groups need one
            // between them: 5, 1033, 6 gives groups 5 and 6, the latter with the default language.
            if (i < n && integer_like(ctx->stack_top[i])) {
                g.language = static_cast<uint16_t>(cell_to_int(ctx, ctx->stack_top[i]));
                i++;
            }
            groups.push_back(std::move(g));
        }
        std::vector<icon_image> images;
        // A name too long for the file name limit is reported like a missing file, without trying
        // to open it.
        code = icon.size() < FILE_NAME_MAX ? fileicon_read(ctx, icon.c_str(), &images) : NO_FILE;
        if (code == DONE)
            code = write_resources(plat::path_from_windows(target.c_str()), images, first, groups,
                                   fileicon_group(images, first));
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, code);
}
