// The debugger: one refresh of both windows (the Variables list rebuilt and drawn, the
// Debug window's stack, listing and fields) with 1,000 global variables, the windows
// in memory. The goal is under 5 ms a refresh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/clock.h"
#include "engine/debugger.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "engine/variables.h"

namespace {

void BM_DebuggerRefresh1000Variables(benchmark::State& state) {
    static bool registered = (subsystems_register(), true);
    (void)registered;
    // The log goes nowhere: the windows are what is measured.
    setenv("LUMORA_DEBUG_LOG", "/dev/null", 1);
    clock_init();
    obj_table_init();
    script_context* ctx = script_context_new(0, 0, 0, 10);
    g_context = ctx;
    for (int i = 0; i < 1000; i++) {
        std::string name = "variable" + std::to_string(i);
        value_cell* v =
            variable_global(ctx, cell_ref(string_intern(name.data(), static_cast<int32_t>(name.size()), OBJ_STRING)));
        if (v) cell_store(v, cell_from_int32(i * 7));
    }
    ctx->debug_mode = 1;
    ctx->vars_window = 1;
    debug_window_sync(ctx);
    debug_vars_window_sync(ctx);
    value_cell* first = variable_global(ctx, cell_ref(string_intern("variable0", 9, OBJ_STRING)));
    int32_t n = 0;
    for (auto _ : state) {
        // A changed value: the list is drawn again, not only rebuilt.
        if (first) *first = cell_from_int32(++n);
        ctx->vars_changed = 1;
        ctx->redraw_flag = 1;
        debug_hook(ctx);
    }
    script_context_release(&ctx);
    obj_table_free_all();
    unsetenv("LUMORA_DEBUG_LOG");
}
BENCHMARK(BM_DebuggerRefresh1000Variables)->Unit(benchmark::kMillisecond);

}  // namespace
