// Text crossing into the operating system: the program's Windows-1252 bytes to and
// from UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace plat {
std::string cp1252_to_utf8(std::string_view text);
// Characters without a Windows-1252 form become '?'.
std::string utf8_to_cp1252(std::string_view text);
}  // namespace plat
