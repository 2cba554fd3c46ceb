// Digests of 64 MB through the program's digest unit (bench/run_digests.sh sets
// them beside `openssl speed` in the same run), and strsearch, strreplace and
// strsort on large texts beside a memmem-based C loop over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "data/digest.h"
#include "data/string_search.h"
#include "data/string_sort.h"
#include "engine/context.h"
#include "engine/instance.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "engine/variables.h"

namespace {

// Measures digest, search, replace and sort throughput over large inputs held in memory. One
// helper times the three digests; the keyword benchmarks pass text cells to an engine, and the
// memmem versions scan the same generated text directly. Inputs are built before the timed loops,
// so only the operation itself is measured.
constexpr size_t DIGEST_BYTES = 64u << 20;
constexpr size_t TEXT_BYTES = 100u << 20;

void digest_64mb(benchmark::State& state, digest_algorithm a) {
    std::vector<uint8_t> data(DIGEST_BYTES);
    // Since 131 is odd, the low byte runs through all 256 values before repeating: 7, 138, 13 and
    // so on.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 131 + 7);
    // Sized for the longest of the three results: SHA-256 gives 32 bytes, SHA-1 20 and MD5 16.
    uint8_t out[SHA256_SIZE];
    for (auto _ : state) {
        digest_bytes(a, data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(DIGEST_BYTES));
}
void BM_DigestMd5(benchmark::State& state) { digest_64mb(state, digest_algorithm::md5); }
void BM_DigestSha1(benchmark::State& state) { digest_64mb(state, digest_algorithm::sha1); }
void BM_DigestSha256(benchmark::State& state) { digest_64mb(state, digest_algorithm::sha256); }
BENCHMARK(BM_DigestMd5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestSha256)->Unit(benchmark::kMillisecond);

using engine = bench_engine;

// 100 MB of words, one "needle" at the very end; one "and" in every 40 bytes.
std::string big_text() {
    std::string t;
    t.reserve(TEXT_BYTES + 16);
    while (t.size() < TEXT_BYTES) t += "the quick brown fox and the lazy dog.\r\n";
    // The phrase is 39 bytes, so 2,688,656 whole copies fit and the cut leaves 16 bytes of
    // another, "the quick brown ", which holds no "and". The needle then starts exactly at
    // TEXT_BYTES.
    t.resize(TEXT_BYTES);
    return t + "needle";
}

void BM_StrSearch100MB(benchmark::State& state) {
    engine e;
    value_cell text = engine::text(big_text()), needle = engine::text("needle");
    for (auto _ : state) e.call(kw_strsearch, {text, needle});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TEXT_BYTES));
}
BENCHMARK(BM_StrSearch100MB)->Unit(benchmark::kMillisecond);

void BM_MemmemSearch100MB(benchmark::State& state) {
    std::string t = big_text();
    // The result is not used otherwise, so DoNotOptimize keeps the compiler from dropping the
    // search.
    for (auto _ : state) benchmark::DoNotOptimize(memmem(t.data(), t.size(), "needle", 6));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TEXT_BYTES));
}
BENCHMARK(BM_MemmemSearch100MB)->Unit(benchmark::kMillisecond);

void BM_StrReplace100MB(benchmark::State& state) {
    engine e;
    value_cell text = engine::text(big_text()), from = engine::text("and"), to = engine::text("or");
    for (auto _ : state) e.call(kw_strreplace, {text, from, to});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TEXT_BYTES));
}
BENCHMARK(BM_StrReplace100MB)->Unit(benchmark::kMillisecond);

// The C reference: count with memmem, allocate once, copy pieces.
void BM_MemmemReplace100MB(benchmark::State& state) {
    std::string t = big_text();
    const char *from = "and", *to = "or";
    for (auto _ : state) {
        size_t hits = 0;
        for (const char* p = t.data(); (p = static_cast<const char*>(memmem(p, t.data() + t.size() - p, from, 3)));
             p += 3)
            hits++;
        // Each hit turns three bytes into two, so the result is exactly one byte shorter per hit:
        // 104,857,606 - 2,688,656 = 102,168,950 bytes.
        char* out = static_cast<char*>(std::malloc(t.size() - hits));
        char* o = out;
        const char* at = t.data();
        // Here at is the end of the last match, and the bytes from it up to p are copied
        // unchanged. When memmem returns null the step is not run, so at still marks the start of
        // the tail.
        for (const char* p; (p = static_cast<const char*>(memmem(at, t.data() + t.size() - at, from, 3))); at = p + 3) {
            std::memcpy(o, at, static_cast<size_t>(p - at));
            o += p - at;
            std::memcpy(o, to, 2);
            o += 2;
        }
        std::memcpy(o, at, static_cast<size_t>(t.data() + t.size() - at));
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TEXT_BYTES));
}
BENCHMARK(BM_MemmemReplace100MB)->Unit(benchmark::kMillisecond);

// One million lines of pseudo-random numbers sorted as text, case-insensitively.
void BM_StrSort1MLines(benchmark::State& state) {
    engine e;
    std::string text;
    uint32_t x = 12345;
    for (int i = 0; i < 1000000; i++) {
        x = x * 1103515245u + 12345u;
        text += "line " + std::to_string(x % 10000019) + "\r\n";
    }
    value_cell name = engine::text("v"), original = engine::text(text);
    for (auto _ : state) {
        state.PauseTiming();
        // The keyword gets the variable's name, not its text. Putting the unsorted text back
        // before each pass, with the timer paused, keeps later passes from starting with sorted
        // lines.
        variable_assign(e.ctx, name, original);
        state.ResumeTiming();
        e.call(kw_strsort, {name});
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
}
BENCHMARK(BM_StrSort1MLines)->Unit(benchmark::kMillisecond);

}  // namespace
