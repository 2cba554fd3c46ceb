// Fuzz target of the metafile player: the input is checked record by record and,
// when it passes, played by the libraries into a small picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/codec_metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int32_t width = 48, height = 32;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0x5A);
    plat::PixelTarget target{pixels.data(), width * 4, width, height};
    metafile_play_pixels(data, size, target);
    return 0;
}
