// A context with an object table, for benchmarks that call keywords.
#pragma once
#include <initializer_list>
#include <iterator>
#include <string>

#include "engine/context.h"
#include "engine/instance.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"

struct bench_engine {
    script_context* ctx;
    bench_engine() {
        subsystems_register();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
    }
    ~bench_engine() {
        script_context_release(&ctx);
        obj_table_free_all();
    }
    static value_cell text(const std::string& s) {
        return cell_ref(string_intern(s.data(), static_cast<int32_t>(s.size()), OBJ_STRING));
    }
    // Calls the keyword with the arguments (first on top) and drops its results.
    void call(keyword_handler h, std::initializer_list<value_cell> args) {
        vm_push_marker(ctx);
        for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
            cell_addref(*it);
            vm_push(ctx, *it);
        }
        h(ctx);
        arg_drop(ctx, vm_depth(ctx));
    }
};
