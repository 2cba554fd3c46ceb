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

// A 32-bit bitmap file's pixels, bottom row first; empty when it is not one.
std::vector<uint32_t> read_bmp32(const std::string& path, int* w, int* h) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return at + 4 <= bytes.size() ? uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                            uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24
                                      : 0u;
    };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || (u32(28) & 0xFFFF) != 32) return {};
    *w = int(u32(18)), *h = int(u32(22));
    size_t offset = u32(10), n = size_t(*w) * size_t(*h);
    if (*w <= 0 || *h <= 0 || offset + n * 4 > bytes.size()) return {};
    std::vector<uint32_t> px(n);
    for (size_t i = 0; i < n; i++) px[i] = u32(offset + i * 4);
    return px;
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
    std::vector<uint32_t> picture = read_bmp32(LUMORA_ROAD_PICTURE, &pw, &ph);
    std::vector<uint32_t> frame = read_bmp32((dir / "lastframe.bmp").string(), &fw, &fh);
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
