// The program file's version, as its version information reports it:
// file version 1.2026.12.27.
#pragma once
#include <cstdint>

inline constexpr uint16_t FILE_VERSION_MAJOR = 1;
inline constexpr uint16_t FILE_VERSION_MINOR = 2026;
inline constexpr uint16_t FILE_VERSION_BUILD = 12;
inline constexpr uint16_t FILE_VERSION_REVISION = 27;

// The version as two double words: major and minor in the high one, build and
// revision in the low one.
inline constexpr uint32_t FILE_VERSION_MS =
    (static_cast<uint32_t>(FILE_VERSION_MAJOR) << 16) | FILE_VERSION_MINOR;
inline constexpr uint32_t FILE_VERSION_LS =
    (static_cast<uint32_t>(FILE_VERSION_BUILD) << 16) | FILE_VERSION_REVISION;
