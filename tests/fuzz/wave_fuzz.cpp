// Fuzz target: the WAV reader over arbitrary bytes. What it accepts must describe
// whole frames inside the image, which the target reads, so that a sample range
// reaching outside shows up under the address sanitizer.
#include <cstddef>
#include <cstdint>

#include "platform/wave_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::WaveInfo w;
    if (!plat::wave_parse(data, size, &w)) return 0;
    if (w.channels < 1 || w.channels > plat::WAVE_MAX_CHANNELS || w.frame_bytes <= 0) __builtin_trap();
    if (w.data_offset > size || w.data_bytes > size - w.data_offset) __builtin_trap();
    if (w.data_bytes % static_cast<size_t>(w.frame_bytes) != 0) __builtin_trap();
    uint32_t sum = 0;
    for (size_t i = 0; i < w.data_bytes; i++) sum += data[w.data_offset + i];
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
