// The allocation cycle every script call makes: a small block from the program
// heap, and a small ARRAY object in the object table, made and destroyed.
#include <benchmark/benchmark.h>

#include "engine/heap.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"

namespace {

void BM_HeapAllocFree150(benchmark::State& state) {
    for (auto _ : state) {
        void* p = heap_alloc(150);
        benchmark::DoNotOptimize(p);
        heap_free(p);
    }
}
BENCHMARK(BM_HeapAllocFree150);

// A burst of blocks of mixed sizes made and freed in reverse, as nested calls do.
void BM_HeapNestedMixed(benchmark::State& state) {
    void* blocks[64];
    for (auto _ : state) {
        for (int i = 0; i < 64; i++) blocks[i] = heap_alloc(static_cast<size_t>(24 + (i * 37) % 400));
        for (int i = 63; i >= 0; i--) heap_free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_HeapNestedMixed);

void BM_HeapOwns(benchmark::State& state) {
    void* p = heap_alloc(150);
    for (auto _ : state) benchmark::DoNotOptimize(heap_owns(p));
    heap_free(p);
}
BENCHMARK(BM_HeapOwns);

void BM_ObjNewDestroyArray150(benchmark::State& state) {
    subsystems_register();
    obj_table_init();
    for (auto _ : state) {
        uint32_t h = obj_new(nullptr, 150, OBJ_ARRAY);
        benchmark::DoNotOptimize(h);
        obj_destroy(h);
    }
    obj_table_free_all();
}
BENCHMARK(BM_ObjNewDestroyArray150);

// Objects made on top of live ones and destroyed in reverse, as recursion does.
void BM_ObjNestedArrays(benchmark::State& state) {
    subsystems_register();
    obj_table_init();
    uint32_t handles[64];
    for (auto _ : state) {
        for (auto& h : handles) h = obj_new(nullptr, 150, OBJ_ARRAY);
        for (int i = 63; i >= 0; i--) obj_destroy(handles[i]);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    obj_table_free_all();
}
BENCHMARK(BM_ObjNestedArrays);

}  // namespace
