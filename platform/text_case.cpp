/*
 * Lower-cases Windows-1252 bytes, adding 32 where the two cases lie that far apart and listing the
 * remaining pairs singly.
 */
#include "platform/text_case.h"

namespace plat {

uint8_t char_lower(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
    // 0xD7 is the multiplication sign, not a letter; 0xC9 becomes 0xE9.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<uint8_t>(c + 32);
    switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return c;
    }
}

void text_lower(char* text, size_t n) {
    if (!text) return;
    for (size_t i = 0; i < n; i++) text[i] = static_cast<char>(char_lower(static_cast<uint8_t>(text[i])));
}

}  // namespace plat
