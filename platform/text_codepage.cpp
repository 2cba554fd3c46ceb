/*
 * Converts text one character at a time through Unicode code points, with one table for the
 * 0x80-0x9F block serving both directions. Malformed UTF-8 yields '?' and does not raise an error.
 */
#include "platform/text_codepage.h"

#include <cstdint>

namespace plat {
namespace {

// Code points of 0x80-0x9F in Windows-1252; 0 where the code page has none.
const uint16_t high_block[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Three bytes are enough, since the largest code point passed in is 0x2122. U+20AC comes out as E2
// 82 AC.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string cp1252_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        uint32_t cp = c;
        // A code without a table entry passes through under its own value.
        if (c >= 0x80 && c < 0xA0) cp = high_block[c - 0x80] ? high_block[c - 0x80] : c;
        put_utf8(out, cp);
    }
    return out;
}

std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out += '?'; i++; continue; }
        // A sequence cut off by the end of the text gives a single '?' and ends the conversion.
        if (i + len > text.size()) { out += '?'; break; }
        bool ok = true;
        for (size_t k = 1; k < len; k++) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Skips only the lead byte, so the byte that broke the sequence is read afresh: C3 41
        // gives "?A".
        if (!ok) { out += '?'; i++; continue; }
        i += len;
        // U+0000 leaves here too, so it never meets the zeros that mark empty table entries.
        if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) { out += static_cast<char>(cp); continue; }
        char mapped = '?';
        for (int k = 0; k < 32; k++)
            if (high_block[k] == cp) { mapped = static_cast<char>(0x80 + k); break; }
        out += mapped;
    }
    return out;
}

}  // namespace plat
