// The panorama renderer against its plain transcription, on random sources, view
// sizes and angles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "graphics/panorama.h"
#include "panorama_oracle.h"

namespace {

std::vector<uint32_t> noise(std::mt19937& rng, int w, int h) {
    std::vector<uint32_t> v(size_t(w) * size_t(h));
    for (uint32_t& p : v) p = rng();
    return v;
}

std::vector<uint32_t> rendered(const std::vector<uint32_t>& src, int w, int h, int vw, int vh, double fov, double pan,
                               double tilt, bool smooth) {
    std::vector<uint32_t> view(size_t(vw) * size_t(vh), 0xDEADBEEF);
    panorama_build_tables(w, h);
    panorama_render(src.data(), w, h, view.data(), vw, vh, panorama_view_matrix(fov, pan, tilt, vw), smooth);
    return view;
}

TEST(Panorama, RandomViewsMatchTheOracle) {
    std::mt19937 rng(1227);
    for (int round = 0; round < 80; round++) {
        int w = 1 + int(rng() % 400), h = 1 + int(rng() % 250);
        int vw = 1 + int(rng() % 90), vh = 1 + int(rng() % 90);
        double pan = int(rng() % 8000) / 10.0 - 400, tilt = int(rng() % 4000) / 10.0 - 200;
        double fov = 1 + int(rng() % 1780) / 10.0;
        bool smooth = rng() % 2 == 0;
        std::vector<uint32_t> src = noise(rng, w, h);
        panorama_oracle o(w, h);
        EXPECT_EQ(rendered(src, w, h, vw, vh, fov, pan, tilt, smooth), o.render(src, vw, vh, fov, pan, tilt, smooth))
            << w << "x" << h << " view " << vw << "x" << vh << " fov " << fov << " pan " << pan << " tilt " << tilt
            << (smooth ? " smooth" : " nearest");
    }
}

TEST(Panorama, LargeViewsInParallelMatchTheOracle) {
    // The 32-bit loops (a 70-degree view), the 64-bit ones (a 175-degree view and one
    // much taller than wide), both sizes of source in turn so that the tables rebuild.
    std::mt19937 rng(5);
    std::vector<uint32_t> a = noise(rng, 720, 360), b = noise(rng, 500, 90);
    panorama_oracle oa(720, 360), ob(500, 90);
    struct {
        int vw, vh;
        double fov, pan, tilt;
    } cases[] = {{320, 240, 70, 30, 10}, {300, 200, 175, -60, 5}, {40, 400, 120, 200, -30}};
    for (auto& c : cases)
        for (bool smooth : {true, false}) {
            EXPECT_EQ(rendered(a, 720, 360, c.vw, c.vh, c.fov, c.pan, c.tilt, smooth),
                      oa.render(a, c.vw, c.vh, c.fov, c.pan, c.tilt, smooth));
            EXPECT_EQ(rendered(b, 500, 90, c.vw, c.vh, c.fov, c.pan, c.tilt, smooth),
                      ob.render(b, c.vw, c.vh, c.fov, c.pan, c.tilt, smooth));
        }
}

TEST(Panorama, WorkedValues) {
    const panorama_tables& t = panorama_build_tables(1000, 400);
    EXPECT_EQ(t.root[0], 4096);
    EXPECT_EQ(t.root[4096], 5792);
    EXPECT_EQ(t.angle[4096], 64000);
    EXPECT_EQ(t.quarter_turn, 64000);
    EXPECT_EQ(t.half_turn, 128000);
    // Straight ahead the centre of the view is the middle column and row.
    std::vector<uint32_t> src(1000 * 400);
    for (int r = 0; r < 400; r++)
        for (int c = 0; c < 1000; c++) src[size_t(r) * 1000 + size_t(c)] = uint32_t(r) << 16 | uint32_t(c);
    auto centre = [&](double pan, bool smooth) { return rendered(src, 1000, 400, 9, 9, 70, pan, 0, smooth)[4 * 9 + 4]; };
    EXPECT_EQ(centre(0, false), 200u << 16 | 500u);
    EXPECT_EQ(centre(360, false), centre(0, false));
    EXPECT_EQ(centre(90, false), 200u << 16 | 750u);
    EXPECT_EQ(centre(-90, false), 200u << 16 | 250u);
    panorama_matrix m = panorama_view_matrix(70, 90, 0, 9);
    EXPECT_EQ(m.k[2][2], 0);
    EXPECT_GT(m.k[2][0], 0);
    // White stays white in the nearest loop and comes out as 253 in the smooth one.
    EXPECT_EQ(panorama_blend4(0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 17, 200), 0xFDFDFDu);
    EXPECT_EQ(panorama_blend4(0xFF123456, 0xFF123456, 0xFF123456, 0xFF123456, 0, 0), 0x00113355u);
}

}  // namespace
