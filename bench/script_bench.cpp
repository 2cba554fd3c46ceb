// Runs compiled scripts in-process and reports code words per second.
//   lumora_script_bench SCRIPT.lmc ...
// Prints one line per script: the time, the words run and the words per second.
#include <chrono>
#include <cstdio>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/control_words.h"
#include "engine/files/qz_archive.h"
#include "engine/heap.h"
#include "engine/math_keywords.h"
#include "engine/object_table.h"
#include "engine/instance.h"
#include "engine/script_loader.h"
#include "engine/startup.h"
#include "engine/subsystems.h"

// Sets up the engine once, then loads and runs each script from the command line in turn, timing
// both steps together. The rate is the returned context's step count divided by those seconds.
// That context is released before the next script starts, while the object table lasts until all
// have run. A failed script does not stop the others, but it makes the exit status 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRIPT.lmc ...\n", argv[0]);
        return 2;
    }
    clock_init();
    random_seed(1);
    subsystems_register();
    obj_table_init();
    control_names_init();
    int status = 0;
    for (int i = 1; i < argc; i++) {
        auto t0 = std::chrono::steady_clock::now();
        script_load_result why = SCRIPT_LOADED;
        script_context* ctx = script_run_file(0, argv[i], 0, 0, 10, false, &why);
        auto t1 = std::chrono::steady_clock::now();
        double secs = std::chrono::duration<double>(t1 - t0).count();
        // A script counts as finished only if it loaded, gave a context and stopped with code 0 or
        // STOP_QUIET. Testing ctx first avoids reading the stop code through null.
        if (why != SCRIPT_LOADED || !ctx || (ctx->stop_code != 0 && ctx->stop_code != STOP_QUIET)) {
            std::fprintf(stderr, "%s: did not run to its end\n", argv[i]);
            status = 1;
        } else {
            std::fprintf(stderr, "%s: %.3f s, %llu words, %.1f million words/s\n", argv[i], secs,
                         static_cast<unsigned long long>(ctx->step_count), ctx->step_count / secs / 1e6);
        }
        qz_unmount_all();
        script_context_release(&ctx);
    }
    obj_table_free_all();
    lock_delete_all();
    heap_destroy();
    return status;
}
