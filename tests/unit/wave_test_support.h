// WAV images built from parts, for the sound tests.
#pragma once
#include <cstdint>
#include <string>

namespace wavetest {

// Appends the low 16 bits of v, low byte first as RIFF stores numbers; higher bits are dropped, so
// 0x12345 goes out as 45 23.
inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline std::string chunk(const char* id, const std::string& body) {
    std::string s(id, 4);
    put32(s, static_cast<uint32_t>(body.size()));
    s += body;
    // An odd body gets a pad byte that the size field leaves out, so the next chunk starts on an
    // even offset: three bytes give size 3 and a 12-byte chunk.
    if (body.size() & 1) s += '\0';
    return s;
}
inline std::string format_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
    std::string f;
    uint32_t align = channels * (bits / 8);
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * align);
    put16(f, align);
    put16(f, bits);
    return f;
}
inline std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    // The size counts the four bytes of "WAVE" and the chunks, not the eight bytes before them.
    put32(s, static_cast<uint32_t>(chunks.size() + 4));
    return s + "WAVE" + chunks;
}
// A PCM image with `frames` frames of a fixed ramp.
inline std::string pcm(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t frames) {
    std::string data;
    uint32_t n = frames * channels * (bits / 8);
    for (uint32_t i = 0; i < n; i++) data += static_cast<char>((i * 7 + 3) & 0xFF);
    return riff(chunk("fmt ", format_body(1, channels, rate, bits)) + chunk("data", data));
}

}  // namespace wavetest
