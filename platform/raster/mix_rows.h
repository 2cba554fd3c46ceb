// Rows of two 32-bit pictures mixed by a weight, as a cross-fade from one to the other
// shows them: every byte becomes (a * (2^bits - k) + b * k) >> bits, for 1 <= bits <= 8
// and 0 <= k <= 2^bits (the fourth byte too).
#pragma once
#include <cstdint>

namespace plat {

void row_mix32(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k, int32_t bits);

// The same row written to d1 and, unless null, to d2, past the caches (streaming
// stores in whole lines, as row_copy_streaming writes them) and mixed once for both.
// `scratch` holds n pixels for the rows whose two places cannot take the same stores.
// Call stream_fence() when the pass ends.
void row_mix32_streaming(uint32_t* d1, uint32_t* d2, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k,
                         int32_t bits, uint32_t* scratch);

}  // namespace plat
