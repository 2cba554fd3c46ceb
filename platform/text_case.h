// Letter case of the program's 8-bit text (Windows-1252).
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {
// Stands in for CharLowerA on one character: the lower-case form of a
// Windows-1252 letter, other bytes unchanged.
uint8_t char_lower(uint8_t c);
// Stands in for CharLowerBuffA: lower-cases n bytes in place.
void text_lower(char* text, size_t n);
}  // namespace plat
