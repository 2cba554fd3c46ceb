// Fuzz target: the whole program on one input, as `lumora FILE` runs it. Bytes that
// begin with "LMSCRIPT" are run as a compiled script, anything else is mounted as a
// QZ archive and its "startup" member run: the loader, the archive walk, linking and
// a bounded run of the script. The run stops after a fixed number of yields, and the
// heap has a small ceiling, so that every input ends quickly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/control_words.h"
#include "engine/clock.h"
#include "engine/errors.h"
#include "engine/files/qz_archive.h"
#include "engine/heap.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/startup.h"
#include "engine/subsystems.h"
#include "engine/yield.h"

namespace {

constexpr int YIELDS_MAX = 64;
int yields_left = 0;

// Counts the yields of the run and stops the script quietly when they are used up.
void count_yield(script_context* ctx, bool) {
    if (--yields_left > 0) return;
    stop_code_set(ctx, STOP_QUIET);
    window_request_attention();
}

bool set_up() {
    clock_init();
    subsystems_register();
    yield_hooks_add({count_yield, nullptr, nullptr});
    heap_limit_set(int64_t{256} << 20);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    (void)ready;
    bool script = size >= 8 && std::memcmp(data, "LMSCRIPT", 8) == 0;
    const char* path = script ? "fuzz-input.lmc" : "fuzz-input.qz";
    if (FILE* f = std::fopen(path, "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    yields_left = YIELDS_MAX;
    obj_table_init();
    control_names_init();
    script_load_result why = SCRIPT_LOADED;
    script_context* ctx = script_run_file(0, path, 0, 0, 10, false, &why);
    qz_unmount_all();
    script_context_release(&ctx);
    obj_table_free_all();
    return 0;
}
