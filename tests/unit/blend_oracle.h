// A plain transcription of the translucent blends of 32-bit pixels, byte by byte: a
// source through a filter, or a source whose fourth byte is its opacity (through a
// filter), skipping the pixels a one-bit mask row marks.
#pragma once
#include <cstdint>

inline void blend_oracle_row(uint8_t* dst, const uint8_t* src, int32_t n, int32_t f, bool opacity,
                             const uint8_t* mask = nullptr, int32_t first = 0) {
    for (int32_t p = 0; p < n; p++) {
        int32_t b = first + p;
        if (mask && ((mask[b >> 3] >> (7 - (b & 7))) & 1)) continue;
        uint8_t* t = dst + 4 * p;
        const uint8_t* s = src + 4 * p;
        if (!opacity) {
            for (int c = 0; c < 3; c++) t[c] = static_cast<uint8_t>((s[c] * (255 - f) + t[c] * (f + 1)) >> 8);
            continue;
        }
        uint32_t a = s[3];
        if (f != 0) a = (a * static_cast<uint32_t>(255 - f)) >> 8;
        if (a == 0) continue;
        if (f == 0 && a == 255) {
            t[0] = s[0], t[1] = s[1], t[2] = s[2];
            continue;
        }
        for (int c = 0; c < 3; c++) t[c] = static_cast<uint8_t>((t[c] * (256 - a) + s[c] * a) >> 8);
    }
}
