#include "platform/raster/box_scan.h"

#include <emmintrin.h>

namespace plat {

int32_t boxes_next_meeting(const BoxColumns& b, int32_t from, int16_t l, int16_t t, int16_t r, int16_t bottom) {
    const __m128i vl = _mm_set1_epi16(l), vt = _mm_set1_epi16(t), vr = _mm_set1_epi16(r), vb = _mm_set1_epi16(bottom);
    for (int32_t i = from; i < b.count; i += 8) {
        // A box misses when it starts past the rectangle's far side or ends before
        // its near side, on either axis.
        __m128i miss = _mm_or_si128(
            _mm_or_si128(_mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.left + i)), vr),
                         _mm_cmpgt_epi16(vl, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.right + i)))),
            _mm_or_si128(_mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.top + i)), vb),
                         _mm_cmpgt_epi16(vt, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.bottom + i)))));
        uint32_t hits = ~static_cast<uint32_t>(_mm_movemask_epi8(miss)) & 0xFFFFu;
        if (hits) {
            int32_t at = i + (__builtin_ctz(hits) >> 1);
            return at < b.count ? at : b.count;
        }
    }
    return b.count;
}

}  // namespace plat
