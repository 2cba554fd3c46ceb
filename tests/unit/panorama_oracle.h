// A plain transcription of the panorama renderer: its tables, matrix and both pixel
// loops, pixel by pixel, the blend's horizontal products from a product table. The
// oracle of the renderer's tests and of the road's frames.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The oracle's own tables. Arithmetic in 64 bits: inside the renderer's 32-bit range
// it gives the same integers, beyond it what the formulas mean.
struct panorama_oracle {
    int32_t w, h;
    // Entry i * 256 + j holds i * j, for factors from 0 to 255.
    std::vector<int32_t> product = std::vector<int32_t>(256 * 256);
    // Indexed by a ratio in steps of 1/4096; 4097 places, because the ratio can be exactly 1.
    int32_t root[4097], angle[4097], cfr[4097], cfl[4097], cbl[4097], cbr[4097], up[4097], down[4097];
    // Quarter and half turn in 1/256 pixel: w columns make a full turn, so a quarter is w / 4 x
    // 256 = 64 w.
    int32_t quarter, half;

    panorama_oracle(int32_t w_, int32_t h_) : w(w_), h(h_) {
        for (int i = 0; i < 256; i++)
            for (int j = 0; j < 256; j++) product[size_t(i) * 256 + size_t(j)] = i * j;
        for (int k = 0; k < 4096; k++) root[k] = int32_t(std::sqrt((k / 4096.0) * (k / 4096.0) + 1) * 4096);
        root[4096] = 5792;
        quarter = 64 * w;
        half = 128 * w;
        // Pixels per radian, w / (2 pi).
        double rho = w * 0.15915494309189535;
        auto wrap = [&](int32_t v) { return v < 0 ? v + w : v >= w ? v - w : v; };
        for (int i = 0; i <= 4096; i++) {
            int32_t g;
            if (i < 4096) {
                // Index i stands for p / (p + q) = i / 4096, so p / q is i / (4096 - i), and its
                // arctangent is the angle. The last index would divide by zero and is filled
                // apart.
                angle[i] = int32_t(256 * rho * std::atan(i / double(4096 - i)) + 0.5);
                g = int32_t(rho * std::atan(i / double(4096 - i)) + 0.5);
            } else {
                angle[i] = int32_t(402.1238596594935 * rho + 0.5);
                g = int32_t(rho * 1.5707963267948966 + 0.5);
            }
            cfr[i] = wrap(w / 2 + g);
            cfl[i] = wrap(w / 2 - g);
            cbl[i] = wrap(g);
            cbr[i] = wrap(w - g);
            up[i] = std::clamp(h / 2 + g, 0, h - 1);
            down[i] = std::clamp(h / 2 - g, 0, h - 1);
        }
    }

    // Works like atan2(p, q), in 1/256 pixel from the tables: p = q > 0 gives index 2048, 45
    // degrees, about 32 w. When both are 0 the result is -quarter.
    int64_t ang(int64_t p, int64_t q) const {
        if (q > 0) return p > 0 ? angle[(p * 4096) / (p + q)] : -angle[(-p * 4096) / (-p + q)];
        if (q == 0) return p > 0 ? quarter : -quarter;
        return p < 0 ? angle[(-p * 4096) / (-p - q)] - half : half - angle[(p * 4096) / (p - q)];
    }
    // Needs arguments that are not negative. For 3 and 4 the index is 3072, the root 5120, and 4 x
    // 5120 >> 12 = 5. The pair of zeros leaves early, as m is a divisor.
    int64_t hyp(int64_t p, int64_t q) const {
        if (p == 0 && q == 0) return 0;
        int64_t m = std::max(p, q), n = std::min(p, q);
        return (m * root[(n * 4096) / m]) >> 12;
    }
    uint32_t blend(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, int fx, int fy) const {
        auto prod = [&](int i, uint32_t c, int s) { return product[size_t(i) * 256 + ((c >> s) & 255)]; };
        uint32_t out = 0;
        for (int s = 0; s < 24; s += 8) {
            int32_t top = prod(255 - fx, c00, s) + prod(fx, c01, s);
            int32_t bottom = prod(255 - fx, c10, s) + prod(fx, c11, s);
            // The weights add up to 255 in each direction but the shift divides by 65,536, so four
            // white pixels give 253 a channel.
            out |= uint32_t(((255 - fy) * top + fy * bottom) >> 16) << s;
        }
        return out;
    }

    static void matrix(double fov, double pan, double tilt, int vw, int64_t k[3][3]) {
        double phi = fov * 0.017453292519943295, p = pan * 0.017453292519943295, t = tilt * 0.017453292519943295;
        double f = vw / (2 * std::tan(phi / 2));
        // The constant is 131072 / 0.3: the scale grows as the view narrows and stays level below
        // 0.3 radians.
        double s = phi > 0.3 ? 131072 / phi : 436906.6666666667;
        double m[3][3] = {{std::cos(p) / f, 0, -std::sin(p) / f},
                          {std::sin(t) * std::sin(p) / f, std::cos(t) / f, std::sin(t) * std::cos(p) / f},
                          {std::cos(t) * std::sin(p), -std::sin(t), std::cos(t) * std::cos(p)}};
        // The cast truncates toward zero after adding 0.5, so -2.7 becomes -2.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) k[r][c] = int32_t(s * m[r][c] + 0.5);
    }

    std::vector<uint32_t> render(const std::vector<uint32_t>& src, int vw, int vh, double fov, double pan, double tilt,
                                 bool smooth) const {
        int64_t k[3][3];
        matrix(fov, pan, tilt, vw, k);
        std::vector<uint32_t> view(size_t(vw) * size_t(vh));
        int hx = (vw - 1) / 2, hy = vh / 2;
        auto px = [&](int col, int row) { return src[size_t(row) * size_t(w) + size_t(col)]; };
        for (int row = 0; row < vh; row++)
            for (int col = 0; col < vw; col++) {
                int64_t x = col - hx, y = row - hy;
                // k[0][1] is 0, so c needs no term in x.
                int64_t a = k[0][0] * x + k[1][0] * y + k[2][0], c = k[1][1] * y + k[2][1];
                int64_t b = k[0][2] * x + k[1][2] * y + k[2][2];
                uint32_t out;
                if (smooth) {
                    int64_t X = ang(a, b), H = hyp(std::llabs(a), std::llabs(b)), Y = ang(c, H);
                    // Shift and mask split negative angles consistently: -1 becomes pixel -1 with
                    // fraction 255.
                    int j = int((X >> 8) + w / 2), fx = int(X & 255), i = int((Y >> 8) + h / 2), fy = int(Y & 255);
                    // Rows stop at the edges, while columns wrap round, as the panorama closes on
                    // itself.
                    int i0 = std::clamp(i, 0, h - 1), i1 = std::clamp(i + 1, 0, h - 1);
                    int j0 = j < 0 ? w - 1 : j > w - 1 ? 0 : j, j1 = j + 1 < 0 ? w - 1 : j + 1 > w - 1 ? 0 : j + 1;
                    out = blend(px(j0, i0), px(j1, i0), px(j0, i1), px(j1, i1), fx, fy);
                } else {
                    int64_t P = std::llabs(a), Q = std::llabs(b);
                    int column;
                    if (b == 0) {
                        column = a > 0 ? (3 * w) / 4 : w / 4;
                    } else {
                        // Dividing the smaller part changes the rounding: P = 2, Q = 1 gives 4096
                        // - 1365 = 2731, where P directly would give 2730.
                        int64_t idx = P <= Q ? (P * 4096) / (P + Q) : 4096 - (Q * 4096) / (P + Q);
                        column = b > 0 ? (a > 0 ? cfr[idx] : cfl[idx]) : (a < 0 ? cbl[idx] : cbr[idx]);
                    }
                    int64_t H = hyp(P, Q);
                    // H + c is 0 here only when both are, which would divide by zero.
                    int line = c >= 0 ? (H + c == 0 ? up[0] : up[(c * 4096) / (H + c)]) : down[(-c * 4096) / (H - c)];
                    out = px(column, line);
                }
                view[size_t(row) * size_t(vw) + size_t(col)] = out;
            }
        return view;
    }
};

