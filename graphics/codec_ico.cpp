/*
 * Builds an image from the first entry of an icon or cursor file. It reads the directory entry,
 * seeks to the bitmap it points at and checks the header and the room the pixels need before an
 * image is made; then palette, colour rows and mask rows are read in that order, each read
 * starting where the one before ended.
 */
#include "graphics/codec_ico.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/codec_io.h"
#include "graphics/image_object.h"

namespace {

constexpr int64_t ICO_EXPANSION = 2;

}  // namespace

value_cell codec_ico_read(value_cell file, script_context* ctx) {
    (void)ctx;
    auto r = std::make_unique<codec_reader>();
    codec_reader_init(r.get(), file);
    uint8_t head[6 + 16];
    if (codec_read(r.get(), head, sizeof head) != sizeof head) return cell_from_int32(0);
    const uint8_t* entry = head + 6;
    int32_t value4 = le16(entry + 4), value6 = le16(entry + 6);
    uint32_t offset = le32(entry + 12);
    if (offset > r->length || !codec_seek(r.get(), offset)) return cell_from_int32(0);
    uint8_t h[40];
    if (codec_read(r.get(), h, sizeof h) != sizeof h) return cell_from_int32(0);
    // Entries that hold no bitmap header (a compressed picture) are not read.
    uint32_t header_size = le32(h);
    if (header_size < 40) return cell_from_int32(0);
    codec_skip(r.get(), header_size - 40);
    int32_t width = static_cast<int32_t>(le32(h + 4));
    // The header's height counts the colour rows and the mask rows together: 64 means a picture of
    // 32 rows.
    int32_t height = static_cast<int32_t>(le32(h + 8)) / 2;
    int32_t bits = le16(h + 14);
    if (width < 0 || height < 0 || !plat::surface_bits_valid(bits)) return cell_from_int32(0);
    int64_t stride = plat::surface_stride(width, bits);
    // Mask rows hold one bit per pixel and are padded to 4 bytes: 48 pixels take 8 bytes.
    int64_t and_stride = ((int64_t{width} + 31) / 32) * 4;
    if (stride < 0 || !codec_size_plausible((stride + and_stride) * height, codec_left(r.get()), ICO_EXPANSION))
        return cell_from_int32(0);

    uint32_t palette[256] = {};
    int32_t count = 0;
    if (bits <= 8) {
        count = 1 << bits;
        uint8_t raw[1024] = {};
        codec_read(r.get(), raw, static_cast<size_t>(count) * 4);
        for (int32_t i = 0; i < count; i++) palette[i] = le32(raw + i * 4) & 0xFFFFFF;
    }
    uint32_t handle = image_create_like_current(nullptr, width, height, bits, count, bits <= 8 ? palette : nullptr);
    image_object* im = image_of(handle);
    if (!im) return cell_from_int32(0);
    im->text.offset_x = value4;
    im->text.offset_y = value6;
    // These fields are copied one by one because the file's height is doubled and must not replace
    // the one set at creation.
    for (int off : {16, 24, 28, 32, 36}) std::memcpy(im->header + off, h + off, 4);
    if (!im->pixels || width == 0 || height == 0) return cell_ref(handle);
    codec_read(r.get(), im->pixels, static_cast<size_t>(stride * height));

    std::vector<uint8_t> mask(static_cast<size_t>(im->mask_stride) * static_cast<size_t>(height));
    std::vector<uint8_t> row(static_cast<size_t>(and_stride));
    for (int32_t k = 0; k < height; k++) {
        // Clearing first makes mask rows the file lacks opaque. Rows are stored bottom-up, so k =
        // 0 goes to the last row of the mask.
        std::fill(row.begin(), row.end(), 0);
        codec_read(r.get(), row.data(), row.size());
        std::memcpy(mask.data() + static_cast<size_t>(height - 1 - k) * static_cast<size_t>(im->mask_stride),
                    row.data(), std::min<size_t>(row.size(), static_cast<size_t>(im->mask_stride)));
    }
    image_create_mask(im, mask.data());
    return cell_ref(handle);
}
