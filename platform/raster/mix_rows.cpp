#include "platform/raster/mix_rows.h"

#include <immintrin.h>

#include <cstdint>

#include "platform/raster/blend_rows.h"
#include "platform/raster/blit.h"

// The AVX2 form mixes byte pairs with one multiply-add of unsigned weights and signed
// bytes: with both bytes moved down by 128, a·wa + b·wb - 128·2^bits lies in
// [-32768, 32512] for wa + wb = 2^bits (each weight at most 255), so the sum never
// saturates, and adding 128·2^bits back (modulo 2^16) gives the exact 16-bit sum. The
// two ends, k = 0 and k = 2^bits, are copies of a and b.

namespace plat {
namespace {

// Byte by byte in 16 bits (every product fits), with the shift fixed, so that the
// vectoriser mixes sixteen bytes at a time.
template <int Bits>
void mix_bytes(uint8_t* __restrict o, const uint8_t* __restrict x, const uint8_t* __restrict y, int32_t bytes,
               uint16_t wa, uint16_t wb) {
    for (int32_t i = 0; i < bytes; i++) {
        uint16_t v = static_cast<uint16_t>(static_cast<uint16_t>(x[i] * wa) + static_cast<uint16_t>(y[i] * wb));
        o[i] = static_cast<uint8_t>(v >> Bits);
    }
}

void mix_plain(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k, int32_t bits) {
    const uint16_t wa = static_cast<uint16_t>((1u << bits) - k), wb = static_cast<uint16_t>(k);
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    const int32_t bytes = n * 4;
    switch (bits) {
    case 1: return mix_bytes<1>(o, x, y, bytes, wa, wb);
    case 2: return mix_bytes<2>(o, x, y, bytes, wa, wb);
    case 3: return mix_bytes<3>(o, x, y, bytes, wa, wb);
    case 4: return mix_bytes<4>(o, x, y, bytes, wa, wb);
    case 5: return mix_bytes<5>(o, x, y, bytes, wa, wb);
    case 6: return mix_bytes<6>(o, x, y, bytes, wa, wb);
    case 7: return mix_bytes<7>(o, x, y, bytes, wa, wb);
    default: return mix_bytes<8>(o, x, y, bytes, wa, wb);
    }
}

inline uint32_t mix_pixel(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, int32_t bits) {
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) out |= ((((a >> c) & 255) * wa + ((b >> c) & 255) * wb) >> bits) << c;
    return out;
}

// The weights, the byte offset and its correction, and the shift of one row.
struct mix_avx2_consts {
    __m256i w, bias, fix;
    __m128i shift;
};

__attribute__((target("avx2"))) inline mix_avx2_consts mix_consts(uint32_t k, int32_t bits) {
    const uint32_t wa = (1u << bits) - k;
    return mix_avx2_consts{_mm256_set1_epi16(static_cast<int16_t>(wa | k << 8)),
                           _mm256_set1_epi8(static_cast<char>(0x80)),
                           _mm256_set1_epi16(static_cast<int16_t>(128u << bits)), _mm_cvtsi32_si128(bits)};
}

// Eight pixels of a and b mixed.
__attribute__((target("avx2"))) inline __m256i mix8(const mix_avx2_consts& m, const uint32_t* a, const uint32_t* b) {
    const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), m.bias);
    const __m256i y = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), m.bias);
    __m256i lo = _mm256_maddubs_epi16(m.w, _mm256_unpacklo_epi8(x, y));
    __m256i hi = _mm256_maddubs_epi16(m.w, _mm256_unpackhi_epi8(x, y));
    lo = _mm256_srl_epi16(_mm256_add_epi16(lo, m.fix), m.shift);
    hi = _mm256_srl_epi16(_mm256_add_epi16(hi, m.fix), m.shift);
    return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) void mix_avx2(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n,
                                              uint32_t k, int32_t bits) {
    const mix_avx2_consts m = mix_consts(k, bits);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), mix8(m, a + i, b + i));
    for (; i < n; i++) out[i] = mix_pixel(a[i], b[i], (1u << bits) - k, k, bits);
}

// Both places from one pass: d1 in whole aligned lines, d2 (16-byte aligned wherever
// d1 is) in the same stores' halves.
__attribute__((target("avx2"))) void mix_streaming_avx2(uint32_t* d1, uint32_t* d2, const uint32_t* a,
                                                        const uint32_t* b, int32_t n, uint32_t k, int32_t bits) {
    const mix_avx2_consts m = mix_consts(k, bits);
    const uint32_t wa = (1u << bits) - k;
    int32_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(d1 + i) & 63) != 0; i++) {
        const uint32_t v = mix_pixel(a[i], b[i], wa, k, bits);
        d1[i] = v;
        if (d2) d2[i] = v;
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i r0 = mix8(m, a + i, b + i), r1 = mix8(m, a + i + 8, b + i + 8);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d1 + i), r0);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d1 + i + 8), r1);
        if (d2) {
            __m128i* o = reinterpret_cast<__m128i*>(d2 + i);
            _mm_stream_si128(o, _mm256_castsi256_si128(r0));
            _mm_stream_si128(o + 1, _mm256_extracti128_si256(r0, 1));
            _mm_stream_si128(o + 2, _mm256_castsi256_si128(r1));
            _mm_stream_si128(o + 3, _mm256_extracti128_si256(r1, 1));
        }
    }
    for (; i < n; i++) {
        const uint32_t v = mix_pixel(a[i], b[i], wa, k, bits);
        d1[i] = v;
        if (d2) d2[i] = v;
    }
}

bool valid(int32_t n, uint32_t k, int32_t bits) { return n > 0 && bits >= 1 && bits <= 8 && k <= (1u << bits); }

}  // namespace

void row_mix32(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k, int32_t bits) {
    if (!valid(n, k, bits)) return;
    if (k == 0 || k == 1u << bits || !raster_avx2()) return mix_plain(out, a, b, n, k, bits);
    mix_avx2(out, a, b, n, k, bits);
}

void row_mix32_streaming(uint32_t* d1, uint32_t* d2, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k,
                         int32_t bits, uint32_t* scratch) {
    if (!valid(n, k, bits)) return;
    const uint32_t* src = k == 0 ? a : k == 1u << bits ? b : nullptr;
    const bool together = !d2 || ((reinterpret_cast<uintptr_t>(d1) - reinterpret_cast<uintptr_t>(d2)) & 15) == 0;
    if (!src && together && raster_avx2()) return mix_streaming_avx2(d1, d2, a, b, n, k, bits);
    if (!src) {
        row_mix32(scratch, a, b, n, k, bits);
        src = scratch;
    }
    row_copy_streaming(d1, src, n);
    if (d2) row_copy_streaming(d2, src, n);
}

}  // namespace plat
