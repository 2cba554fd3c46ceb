// The road, the demonstration bound into lumora-road: run headless for three frames,
// it ends with status 0, and its last frame is the oracle's view of its picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panorama_oracle.h"

#if defined(LUMORA_ROAD_PROGRAM) && defined(LUMORA_ROAD_PICTURE)
namespace {

// A 24- or 32-bit bitmap file's pixels as 0x00RRGGBB, bottom row first; empty when it
// is not one.
std::vector<uint32_t> read_bmp(const std::string& path, int* w, int* h) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u8 = [&](size_t at) { return at < bytes.size() ? uint32_t(uint8_t(bytes[at])) : 0u; };
    auto u32 = [&](size_t at) { return u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24; };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return {};
    uint32_t bits = u32(28) & 0xFFFF;
    if (bits != 24 && bits != 32) return {};
    *w = int(u32(18)), *h = int(u32(22));
    if (*w <= 0 || *h <= 0) return {};
    size_t bpp = bits / 8, stride = (size_t(*w) * bpp + 3) & ~size_t(3), offset = u32(10);
    if (offset + stride * size_t(*h) > bytes.size()) return {};
    std::vector<uint32_t> px(size_t(*w) * size_t(*h));
    for (int y = 0; y < *h; y++)
        for (int x = 0; x < *w; x++) {
            size_t at = offset + size_t(y) * stride + size_t(x) * bpp;
            px[size_t(y) * size_t(*w) + size_t(x)] = u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16;
        }
    return px;
}

// The picture's pixels: a bitmap as it is, a JPEG as the library's own decoder gives it.
std::vector<uint32_t> read_picture(const std::string& path, const std::string& dir, int* w, int* h) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".jpg") != 0) return read_bmp(path, w, h);
    std::string bmp = dir + "/picture.bmp";
    std::string cmd = "djpeg -bmp '" + path + "' > '" + bmp + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_bmp(bmp, w, h);
}

TEST(Road, RunsHeadlessAndShowsTheOraclesView) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("lumora_road_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                "_" + std::to_string(std::rand()));
    fs::create_directories(dir);
    std::string cmd = "cd '" + dir.string() + "' && LUMORA_VIDEO=headless '" LUMORA_ROAD_PROGRAM "' 3 lastframe";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    int pw = 0, ph = 0, fw = 0, fh = 0;
    std::vector<uint32_t> picture = read_picture(LUMORA_ROAD_PICTURE, dir.string(), &pw, &ph);
    std::vector<uint32_t> frame = read_bmp((dir / "lastframe.bmp").string(), &fw, &fh);
    fs::remove_all(dir);
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(fw, 800);
    ASSERT_EQ(fh, 480);
    // The third frame (n = 2): pan 2 x 0.5 degrees, tilt (2 - 40) x 0.125, a 75-degree view.
    std::vector<uint32_t> want = panorama_oracle(pw, ph).render(picture, 800, 480, 75, 1.0, -4.75, true);
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); i++) differ += (frame[i] & 0xFFFFFF) != want[i];
    EXPECT_EQ(differ, 0u);
}

}  // namespace
#endif
