#include "platform/raster/blend_rows.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <atomic>
#include <cstring>

// Both kernels are one formula per colour byte, d = (t * wt + s * ws) >> 8 with
// wt + ws = 256, so every product and sum fits in 16 bits: the vector forms work on
// bytes widened to 16-bit lanes, four pixels (SSE2) or eight (AVX2) at a time, and give
// the scalar results bit for bit. The fourth byte has wt 256, ws 0, so it stays.

namespace plat {
namespace {

// The weight a source pixel gets: its opacity through the filter, 256 for a fully
// opaque one without a filter (the copy), 0 for a clear one (the pixel stays).
inline uint32_t opacity_weight(uint32_t s, uint32_t keep) {
    uint32_t a = s >> 24;
    if (keep != 255) a = (a * keep) >> 8;
    return a + (a == 255);
}

inline bool masked(MaskRow m, int32_t i) {
    if (!m.bits) return false;
    int32_t b = m.first + i;
    return (m.bits[b >> 3] >> (7 - (b & 7))) & 1;
}

inline uint32_t mix(uint32_t t, uint32_t s, uint32_t ws) {
    uint32_t wt = 256 - ws, out = t & 0xFF000000u;
    for (int c = 0; c < 24; c += 8) out |= ((((t >> c) & 255) * wt + ((s >> c) & 255) * ws) >> 8) << c;
    return out;
}

// The pixels of one group that the mask marks, as a lane mask of 32-bit lanes.
inline uint32_t mask_bits_of(MaskRow m, int32_t i, int32_t count) {
    uint32_t bits = 0;
    if (!m.bits) return 0;
    for (int32_t k = 0; k < count; k++) bits |= static_cast<uint32_t>(masked(m, i + k)) << k;
    return bits;
}

// Four pixels: t and s hold them, ws16 their source weights in 16-bit lanes for the
// low two and the high two pixels.
inline __m128i mix4(__m128i t, __m128i s, __m128i wlo, __m128i whi) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
    __m128i tl = _mm_unpacklo_epi8(t, zero), th = _mm_unpackhi_epi8(t, zero);
    __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(tl, _mm_sub_epi16(full, wlo)), _mm_mullo_epi16(sl, wlo));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(th, _mm_sub_epi16(full, whi)), _mm_mullo_epi16(sh, whi));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

// Per-pixel weights (32-bit lanes, at most 256) spread over the three colour lanes.
inline void spread4(__m128i w32, __m128i* wlo, __m128i* whi) {
    const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    __m128i ww = _mm_or_si128(w32, _mm_slli_epi32(w32, 16));
    *wlo = _mm_and_si128(_mm_unpacklo_epi32(ww, ww), colour);
    *whi = _mm_and_si128(_mm_unpackhi_epi32(ww, ww), colour);
}

inline __m128i lane_mask4(uint32_t bits) {
    return _mm_set_epi32(-static_cast<int32_t>((bits >> 3) & 1), -static_cast<int32_t>((bits >> 2) & 1),
                         -static_cast<int32_t>((bits >> 1) & 1), -static_cast<int32_t>(bits & 1));
}

inline __m128i opacity_weights4(__m128i s, uint32_t keep) {
    __m128i a = _mm_srli_epi32(s, 24);
    if (keep != 255) a = _mm_srli_epi32(_mm_mullo_epi16(a, _mm_set1_epi32(static_cast<int32_t>(keep))), 8);
    return _mm_sub_epi32(a, _mm_cmpeq_epi32(a, _mm_set1_epi32(255)));
}

__attribute__((target("avx2"))) inline __m256i mix8(__m256i t, __m256i s, __m256i w32) {
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(256);
    const __m256i colour = _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    __m256i ww = _mm256_or_si256(w32, _mm256_slli_epi32(w32, 16));
    __m256i wlo = _mm256_and_si256(_mm256_unpacklo_epi32(ww, ww), colour);
    __m256i whi = _mm256_and_si256(_mm256_unpackhi_epi32(ww, ww), colour);
    __m256i tl = _mm256_unpacklo_epi8(t, zero), th = _mm256_unpackhi_epi8(t, zero);
    __m256i sl = _mm256_unpacklo_epi8(s, zero), sh = _mm256_unpackhi_epi8(s, zero);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(tl, _mm256_sub_epi16(full, wlo)), _mm256_mullo_epi16(sl, wlo));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(th, _mm256_sub_epi16(full, whi)), _mm256_mullo_epi16(sh, whi));
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

__attribute__((target("avx2"))) inline __m256i lane_mask8(uint32_t bits) {
    const __m256i which = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
    __m256i b = _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(bits)), which);
    return _mm256_cmpeq_epi32(b, which);
}

// The two kernels share one loop: `weights` gives the source weights of a group of
// pixels from the source pixels.
enum class kind { filter, opacity };

// The pixels after the last whole group, one at a time.
template <kind K>
void blend_tail(uint8_t* dst, const uint8_t* src, int32_t i, int32_t n, uint32_t keep, MaskRow mask) {
    for (; i < n; i++) {
        if (masked(mask, i)) continue;
        uint32_t t, s;
        std::memcpy(&t, dst + 4 * i, 4);
        std::memcpy(&s, src + 4 * i, 4);
        t = mix(t, s, K == kind::filter ? keep : opacity_weight(s, keep));
        std::memcpy(dst + 4 * i, &t, 4);
    }
}

template <kind K>
__attribute__((target("avx2"))) void blend_avx2(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter,
                                                MaskRow mask) {
    uint32_t keep = static_cast<uint32_t>(255 - filter);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 4 * i));
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        __m256i w;
        if constexpr (K == kind::filter) {
            w = _mm256_set1_epi32(static_cast<int32_t>(keep));
        } else {
            __m256i a = _mm256_srli_epi32(s, 24);
            if (keep != 255) a = _mm256_srli_epi32(_mm256_mullo_epi16(a, _mm256_set1_epi32(static_cast<int32_t>(keep))), 8);
            w = _mm256_sub_epi32(a, _mm256_cmpeq_epi32(a, _mm256_set1_epi32(255)));
        }
        if (uint32_t bits = mask_bits_of(mask, i, 8)) w = _mm256_andnot_si256(lane_mask8(bits), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), mix8(t, s, w));
    }
    blend_tail<K>(dst, src, i, n, keep, mask);
}

template <kind K>
void blend_sse2(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter, MaskRow mask) {
    uint32_t keep = static_cast<uint32_t>(255 - filter);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        __m128i w = K == kind::filter ? _mm_set1_epi32(static_cast<int32_t>(keep)) : opacity_weights4(s, keep);
        if (uint32_t bits = mask_bits_of(mask, i, 4)) w = _mm_andnot_si128(lane_mask4(bits), w);
        __m128i wlo, whi;
        spread4(w, &wlo, &whi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), mix4(t, s, wlo, whi));
    }
    blend_tail<K>(dst, src, i, n, keep, mask);
}

// The weight of a coverage byte, as opacity_weight makes it of a source's fourth byte.
inline uint32_t coverage_weight(uint32_t c, uint32_t keep) {
    if (keep != 255) c = (c * keep) >> 8;
    return c + (c == 255);
}

// The blend of eight pixels t by their coverage bytes c8: false (t unchanged) when no
// coverage reaches them; a fully covered group without a filter takes the colour (its
// fourth bytes kept), which is what the mix gives it.
__attribute__((target("avx2"))) inline bool colour_mix(__m256i* t, uint64_t c8, __m256i s, uint32_t keep) {
    if (c8 == 0) return false;
    if (c8 == ~uint64_t{0} && keep == 255) {
        *t = _mm256_or_si256(_mm256_and_si256(*t, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u))), s);
        return true;
    }
    __m256i a = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(c8)));
    if (keep != 255) a = _mm256_srli_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(static_cast<int32_t>(keep))), 8);
    *t = mix8(*t, s, _mm256_sub_epi32(a, _mm256_cmpeq_epi32(a, _mm256_set1_epi32(255))));
    return true;
}

// Eight pixels at a time; a group that no coverage reaches is left as it is. The last
// pixels go through a group of their own, read and written through a lane mask.
__attribute__((target("avx2"))) void colour_avx2(uint8_t* dst, const uint8_t* cov, int32_t n, uint32_t colour,
                                                 uint32_t keep) {
    const __m256i s = _mm256_set1_epi32(static_cast<int32_t>(colour & 0xFFFFFF));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t c8;
        std::memcpy(&c8, cov + i, 8);
        __m256i* p = reinterpret_cast<__m256i*>(dst + 4 * i);
        __m256i t = _mm256_loadu_si256(p);
        if (colour_mix(&t, c8, s, keep)) _mm256_storeu_si256(p, t);
    }
    if (i < n) {
        const int32_t m = n - i;
        // The last m coverage bytes (1 to 7), read in pieces of 4, 2 and 1.
        uint64_t c8 = 0;
        int32_t o = 0;
        if (m & 4) {
            uint32_t v;
            std::memcpy(&v, cov + i, 4);
            c8 = v, o = 4;
        }
        if (m & 2) {
            uint16_t v;
            std::memcpy(&v, cov + i + o, 2);
            c8 |= uint64_t{v} << (8 * o), o += 2;
        }
        if (m & 1) c8 |= uint64_t{cov[i + o]} << (8 * o);
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(m), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        if (c8 == 0) return;
        int* p = reinterpret_cast<int*>(dst + 4 * i);
        __m256i t = _mm256_maskload_epi32(p, lanes);
        // The lanes past n are not stored: taken as full, a tail of full pixels is filled.
        colour_mix(&t, c8 | ~uint64_t{0} << (8 * m), s, keep);
        _mm256_maskstore_epi32(p, lanes, t);
    }
}

std::atomic<bool> g_allow_avx2{true};

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && g_allow_avx2.load(std::memory_order_relaxed);
}

}  // namespace

void blend_rows_allow_avx2(bool allow) { g_allow_avx2.store(allow); }
bool raster_avx2() { return has_avx2(); }

namespace {

__attribute__((target("avx2"))) void colour32_avx2(uint8_t* dst, const uint8_t* cov, int32_t n, uint32_t colour,
                                                   int32_t filter) {
    if (n > 0) colour_avx2(dst, cov, n, colour, static_cast<uint32_t>(255 - filter));
}

void colour32_plain(uint8_t* dst, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter) {
    const uint32_t keep = static_cast<uint32_t>(255 - filter);
    for (int32_t i = 0; i < n; i++) {
        uint32_t t;
        std::memcpy(&t, dst + 4 * i, 4);
        t = mix(t, colour, coverage_weight(cov[i], keep));
        std::memcpy(dst + 4 * i, &t, 4);
    }
}

}  // namespace

namespace {

__attribute__((target("avx2"))) void fill_avx2(uint8_t* dst, int32_t n, uint32_t colour) {
    const __m256i s = _mm256_set1_epi32(static_cast<int32_t>(colour & 0xFFFFFF));
    const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(dst + 4 * i);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p), fourth), s));
    }
    if (i < n) {
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        int* p = reinterpret_cast<int*>(dst + 4 * i);
        _mm256_maskstore_epi32(p, lanes, _mm256_or_si256(_mm256_and_si256(_mm256_maskload_epi32(p, lanes), fourth), s));
    }
}

}  // namespace

void row_fill_colour32(uint8_t* dst, int32_t n, uint32_t colour) {
    if (has_avx2()) {
        fill_avx2(dst, n, colour);
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        uint32_t t;
        std::memcpy(&t, dst + 4 * i, 4);
        t = (t & 0xFF000000u) | (colour & 0xFFFFFF);
        std::memcpy(dst + 4 * i, &t, 4);
    }
}

ColourRow32 row_blend_colour32_routine() { return has_avx2() ? colour32_avx2 : colour32_plain; }

void row_blend_colour32(uint8_t* dst, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter) {
    row_blend_colour32_routine()(dst, cov, n, colour, filter);
}

void row_blend_filter32(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter, MaskRow mask) {
    if (n <= 0) return;
    if (has_avx2()) blend_avx2<kind::filter>(dst, src, n, filter, mask);
    else blend_sse2<kind::filter>(dst, src, n, filter, mask);
}

void row_blend_opacity32(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter, MaskRow mask) {
    if (n <= 0) return;
    if (has_avx2()) blend_avx2<kind::opacity>(dst, src, n, filter, mask);
    else blend_sse2<kind::opacity>(dst, src, n, filter, mask);
}

}  // namespace plat
