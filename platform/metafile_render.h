// Playing metafiles into pixels: enhanced metafiles through libemf2svg, Windows
// metafiles through libwmf's SVG device, the SVG drawn with librsvg and cairo. The
// bytes must already have been checked record by record by the caller; the libraries
// only see pictures whose sizes hold. Nothing is written to standard error.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Where the picture's frame lies in a Windows metafile's logical coordinates, and how
// many logical units make an inch (0 when the file has no placeable header).
struct WmfFrame {
    double left, top, right, bottom;
    uint32_t units_per_inch;
    bool known;  // false: the frame is the area the records draw on
};

// 32-bit B, G, R, X pixels, `width` x `height`, rows `stride` bytes apart (negative
// for rows stored bottom-up), `top` the first byte of the top row. The picture is
// drawn over what they hold.
struct PixelTarget {
    uint8_t* top;
    int32_t stride;
    int32_t width, height;
};

// Stands in for PlayEnhMetaFile into the rectangle (0, 0, width, height) of a memory
// device context: the picture's bounds are stretched over the whole target. False
// when nothing could be played.
bool metafile_play_emf(const uint8_t* bytes, size_t size, const PixelTarget& target);

// Stands in for SetWinMetaFileBits followed by PlayEnhMetaFile into the rectangle
// (0, 0, width, height): `bytes` is the whole file (a placeable header first, when
// it has one); the frame is stretched over the whole target. False when nothing
// could be played.
bool metafile_play_wmf(const uint8_t* bytes, size_t size, const WmfFrame& frame, const PixelTarget& target);

}  // namespace plat
