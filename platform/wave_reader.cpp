/*
 * Checks a WAV image held in memory and reports its sample format and where its samples lie,
 * without copying them. wave_parse walks the RIFF chunks, read_format judges the format chunk, and
 * a result is handed over only when both format and data were found.
 */
#include "platform/wave_reader.h"

#include <cstring>

namespace plat {

namespace {

uint32_t u16_at(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// WAV numbers are little-endian; reading them byte by byte works at any alignment and on any host.
uint32_t u32_at(const uint8_t* p) { return u16_at(p) | u16_at(p + 2) << 16; }

// The tail that every standard extensible sub-format identifier shares after its
// two-byte format code.
constexpr uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint32_t TAG_PCM = 1;
constexpr uint32_t TAG_FLOAT = 3;
constexpr uint32_t TAG_EXTENSIBLE = 0xFFFE;

WaveSample sample_of(uint32_t tag, uint32_t bits) {
    if (tag == TAG_PCM) {
        switch (bits) {
        case 8: return WaveSample::u8;
        case 16: return WaveSample::s16;
        case 24: return WaveSample::s24;
        case 32: return WaveSample::s32;
        default: return WaveSample::none;
        }
    }
    if (tag == TAG_FLOAT) return bits == 32 ? WaveSample::f32 : bits == 64 ? WaveSample::f64 : WaveSample::none;
    return WaveSample::none;
}

// Reads a format chunk of `size` bytes.
bool read_format(const uint8_t* p, uint32_t size, WaveInfo* info) {
    if (size < 16) return false;
    uint32_t tag = u16_at(p);
    uint32_t channels = u16_at(p + 2);
    uint32_t rate = u32_at(p + 4);
    uint32_t align = u16_at(p + 12);
    uint32_t bits = u16_at(p + 14);
    if (tag == TAG_EXTENSIBLE) {
        // cbSize, valid bits, channel mask, then the sub-format identifier.
        if (size < 40 || u16_at(p + 16) < 22) return false;
        if (std::memcmp(p + 26, GUID_TAIL, sizeof GUID_TAIL) != 0) return false;
        // The valid bit count is only checked against the container; the container size picks the
        // sample type, so 24 valid bits in 32 read as s32.
        uint32_t valid = u16_at(p + 18);
        if (valid > bits) return false;
        tag = u16_at(p + 24);
    }
    WaveSample s = sample_of(tag, bits);
    if (s == WaveSample::none) return false;
    if (channels < 1 || channels > WAVE_MAX_CHANNELS) return false;
    if (rate < WAVE_MIN_RATE || rate > WAVE_MAX_RATE) return false;
    // Frames must be packed: 2 channels of 16 bits need an align of 4.
    if (align != channels * (bits / 8)) return false;
    info->sample = s;
    info->channels = static_cast<int32_t>(channels);
    info->rate = static_cast<int32_t>(rate);
    info->frame_bytes = static_cast<int32_t>(align);
    return true;
}

}  // namespace

bool wave_parse(const uint8_t* image, size_t size, WaveInfo* out) {
    *out = WaveInfo{};
    // Filled in privately, so a failure halfway leaves the caller with an empty result.
    WaveInfo parsed{};
    WaveInfo* info = &parsed;
    if (!image || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
        return false;
    uint64_t riff = u32_at(image + 4);
    // The RIFF size counts from byte 8 and includes the four bytes of "WAVE". Bytes after its end
    // are ignored.
    if (riff < 4 || riff > size - 8) return false;  // cut, or a size beyond the bytes
    const size_t end = static_cast<size_t>(riff) + 8;
    bool have_format = false, have_data = false;
    size_t data_at = 0, data_size = 0;
    size_t at = 12;
    // at never passes end, which keeps these unsigned subtractions from wrapping.
    while (end - at >= 8) {
        const uint8_t* chunk = image + at;
        uint32_t chunk_size = u32_at(chunk + 4);
        if (chunk_size > end - at - 8) return false;
        // The first format and the first data chunk count; later ones are stepped over like
        // unknown chunks.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !have_format) {
            if (!read_format(chunk + 8, chunk_size, info)) return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !have_data) {
            data_at = at + 8;
            data_size = chunk_size;
            have_data = true;
        }
        // Chunks are padded to an even size; the last one's pad byte may be missing.
        size_t step = 8 + static_cast<size_t>(chunk_size) + (chunk_size & 1);
        if (step > end - at) break;
        at += step;
    }
    if (!have_format || !have_data) return false;
    info->data_offset = data_at;
    // Drops an incomplete last frame: 1001 bytes in frames of 4 become 1000. An accepted format
    // has at least one byte per frame, so the divisor is not zero.
    info->data_bytes = data_size - data_size % static_cast<size_t>(info->frame_bytes);
    *out = parsed;
    return true;
}

}  // namespace plat
