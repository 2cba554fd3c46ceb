// Reading a WAV (RIFF "WAVE") file image held in memory: its sample format and where
// its samples lie. Every chunk size is checked against the bytes there, so a cut or
// damaged image is refused and never read past its end.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

enum class WaveSample : uint8_t {
    none,
    u8,   // unsigned 8-bit
    s16,  // signed little-endian integers
    s24,
    s32,
    f32,  // little-endian IEEE floats
    f64,
};

struct WaveInfo {
    WaveSample sample;
    int32_t channels;      // 1 .. 8
    int32_t rate;          // frames per second
    int32_t frame_bytes;   // bytes of one frame (all channels)
    size_t data_offset;    // first sample byte within the image
    size_t data_bytes;     // whole frames only
};

inline constexpr int32_t WAVE_MAX_CHANNELS = 8;
inline constexpr int32_t WAVE_MIN_RATE = 1000;
inline constexpr int32_t WAVE_MAX_RATE = 384000;

// Reads the image: true with *info filled for plain PCM (8, 16, 24 or 32 bits) and
// IEEE float (32 or 64 bits) samples, also in the extensible form; false for anything
// cut, inconsistent or in another coding.
bool wave_parse(const uint8_t* image, size_t size, WaveInfo* info);

}  // namespace plat
