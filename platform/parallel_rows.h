// Splitting a kernel's rows across the processor's cores. One pool of worker threads,
// made on first use and kept for the life of the process, serves every caller; the
// calling thread works too. Kernels give each piece of work a disjoint range of rows,
// so the workers touch no shared state but the range counter.
#pragma once
#include <cstdint>

namespace plat {

// The threads that take part in a parallel call, the caller included: the number of
// cores, or LUMORA_THREADS when it is set (1 runs every call on the caller).
int32_t parallel_threads();

// Calls body(begin, end, data) for ranges covering [0, count), each of at least
// `min_chunk` rows (but the last), on the pool and the calling thread, and returns when
// all are done. Runs on the caller alone when the count is small, when the pool has
// one thread, when another call is running, or when called from a worker.
using RowRangeFn = void (*)(int32_t begin, int32_t end, void* data);
void parallel_rows(int32_t count, int32_t min_chunk, RowRangeFn body, void* data);

// The same with a callable: parallel_rows(n, 16, [&](int32_t b, int32_t e) { ... }).
template <class F>
void parallel_rows(int32_t count, int32_t min_chunk, F&& body) {
    parallel_rows(
        count, min_chunk,
        [](int32_t b, int32_t e, void* d) { (*static_cast<F*>(d))(b, e); },
        static_cast<void*>(&body));
}

}  // namespace plat
