// The tests' system fonts: fontconfig reads the tests' own configuration (Liberation
// and DejaVu, with the Windows face names mapped onto them), set before the first
// system font is made.
#pragma once
#include <cstdlib>
#include <string>

inline void pin_test_fonts() {
    setenv("FONTCONFIG_FILE", (std::string(LUMORA_FIXTURES) + "/fonts/fonts.conf").c_str(), 0);
}
