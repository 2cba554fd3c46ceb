#include "engine/startup.h"

#include <cstdio>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/object_table.h"

int process_entry_argv(int argc, char** argv) {
    clock_init();
    obj_table_init();
    std::fprintf(stderr, "lumora: %s: cannot run scripts yet\n", argc > 1 ? argv[1] : "(no script)");
    obj_table_free_all();
    lock_delete_all();
    heap_destroy();
    return 2;
}
