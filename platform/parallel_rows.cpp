#include "platform/parallel_rows.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {
namespace {

// One call's work: chunks handed out by an atomic counter, finished ones counted.
struct row_job {
    RowRangeFn body;
    void* data;
    int32_t count, chunk, chunks;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    int32_t active = 0;  // workers inside the job (under the pool's lock)
};

struct row_pool {
    std::mutex lock;              // guards job and generation
    std::condition_variable wake;  // workers wait here for a job
    std::condition_variable finished;
    std::mutex call_lock;  // one parallel call at a time
    row_job* job = nullptr;
    uint64_t generation = 0;
    std::vector<std::thread> workers;
};

thread_local bool t_in_worker = false;

int32_t threads_from_environment() {
    const char* s = std::getenv("LUMORA_THREADS");
    if (s && *s) {
        long n = std::strtol(s, nullptr, 10);
        if (n >= 1) return static_cast<int32_t>(n > 256 ? 256 : n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int32_t>(n > 256 ? 256 : n);
}

// Takes chunks until none are left; the count of chunks this thread finished.
int32_t run_chunks(row_job* job) {
    int32_t finished = 0;
    for (;;) {
        int32_t c = job->next.fetch_add(1, std::memory_order_relaxed);
        if (c >= job->chunks) return finished;
        int32_t begin = c * job->chunk;
        int32_t end = begin + job->chunk < job->count ? begin + job->chunk : job->count;
        job->body(begin, end, job->data);
        finished++;
    }
}

void worker_loop(row_pool* pool) {
    t_in_worker = true;
    uint64_t seen = 0;
    for (;;) {
        row_job* job;
        {
            std::unique_lock<std::mutex> g(pool->lock);
            pool->wake.wait(g, [&] { return pool->generation != seen; });
            seen = pool->generation;
            job = pool->job;
            if (!job) continue;
            job->active++;
        }
        int32_t n = run_chunks(job);
        job->done.fetch_add(n, std::memory_order_acq_rel);
        {
            // The caller's job lives on its stack: leave it under the lock, so the
            // caller returns only after the last worker has let go of it.
            std::lock_guard<std::mutex> g(pool->lock);
            job->active--;
            pool->finished.notify_all();
        }
    }
}

// The pool lives for the process: its threads wait on a condition variable when idle,
// and are never joined (they hold nothing that needs tearing down).
row_pool* pool_get() {
    static row_pool* pool = [] {
        auto* p = new row_pool;  // never freed: the workers use it until the process ends
        int32_t n = threads_from_environment();
        for (int32_t i = 1; i < n; i++) {
            p->workers.emplace_back(worker_loop, p);
            p->workers.back().detach();
        }
        return p;
    }();
    return pool;
}

}  // namespace

int32_t parallel_threads() {
    static const int32_t n = threads_from_environment();
    return n;
}

void parallel_rows(int32_t count, int32_t min_chunk, RowRangeFn body, void* data) {
    if (count <= 0) return;
    if (min_chunk < 1) min_chunk = 1;
    int32_t threads = parallel_threads();
    if (threads <= 1 || count < 2 * min_chunk || t_in_worker) {
        body(0, count, data);
        return;
    }
    row_pool* pool = pool_get();
    std::unique_lock<std::mutex> call(pool->call_lock, std::try_to_lock);
    if (!call.owns_lock()) {
        body(0, count, data);
        return;
    }
    // About four chunks a thread, so that uneven rows still balance.
    int64_t want = static_cast<int64_t>(threads) * 4;
    int64_t chunk = (count + want - 1) / want;
    if (chunk < min_chunk) chunk = min_chunk;
    row_job job;
    job.body = body;
    job.data = data;
    job.count = count;
    job.chunk = static_cast<int32_t>(chunk);
    job.chunks = static_cast<int32_t>((count + chunk - 1) / chunk);
    {
        std::lock_guard<std::mutex> g(pool->lock);
        pool->job = &job;
        pool->generation++;
    }
    pool->wake.notify_all();
    int32_t n = run_chunks(&job);
    if (n > 0) job.done.fetch_add(n, std::memory_order_acq_rel);
    {
        std::unique_lock<std::mutex> g(pool->lock);
        pool->finished.wait(g, [&] {
            return job.active == 0 && job.done.load(std::memory_order_acquire) == job.chunks;
        });
        pool->job = nullptr;
    }
}

}  // namespace plat
